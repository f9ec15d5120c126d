#pragma once
// The seven kinds of file the file selectors offer.

#include <QMetaType>
#include <QVector>

enum FileType : int {
    FT_CFG = 0,
    FT_BIN_NORMAL = 1,
    FT_BIN_GOLDEN = 2,
    FT_ISO = 3,
    FT_IMG = 4,
    FT_PRELOAD = 5,
    FT_LED_BIN = 6,
};
constexpr int kFileTypeCount = 7;

// Registers "FileType" and "QVector<FileType>" for queued signals; safe to call repeatedly.
void register_filetype_meta_types();

Q_DECLARE_METATYPE(FileType)
Q_DECLARE_METATYPE(QVector<FileType>)
