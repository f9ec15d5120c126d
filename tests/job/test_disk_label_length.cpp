// The format step's label check: a label exactly as long as the file system allows goes through,
// one more character is refused before any device is touched. Lengths count UTF-16 code units,
// as both file systems store them.

#include "job_input_check.h"

#include <gtest/gtest.h>

namespace {

TEST(DiskLabelLength, ExactlyTheMaximumPassesAndOneMoreIsRefused) {
    const QString bmp = QString(QChar(0x00E9));                 // one unit
    const QString astral = QString::fromUcs4(U"\U0001F600", 1); // two units
    const struct {
        const char* fileSystem;
        int max;
    } limits[] = {{"exFAT", 11}, {"NTFS", 32}};
    for (const auto& l : limits) {
        SCOPED_TRACE(l.fileSystem);
        const QString fs = QString::fromLatin1(l.fileSystem);
        for (const QString& unit : {QStringLiteral("L"), bmp}) {
            EXPECT_EQ(check_disk_format_settings("GPT", fs, unit.repeated(l.max)), QString());
            const QString tooLong = unit.repeated(l.max + 1);
            EXPECT_EQ(check_disk_format_settings("MBR", fs, tooLong),
                      QStringLiteral("volume label \"%1\" has %2 characters; %3 holds at most %4")
                          .arg(tooLong)
                          .arg(l.max + 1)
                          .arg(fs)
                          .arg(l.max));
        }
        EXPECT_EQ(check_disk_format_settings("GPT", fs, astral.repeated(l.max / 2)), QString());
        EXPECT_FALSE(
            check_disk_format_settings("GPT", fs, astral.repeated(l.max / 2 + 1)).isEmpty());
        EXPECT_EQ(check_disk_format_settings("GPT", fs, QString()), QString());
    }
}

} // namespace
