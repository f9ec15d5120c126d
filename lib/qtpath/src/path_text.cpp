/*
 * Converts between path text and paths explicitly through UTF-8 (u8path) or UTF-16 (u16string),
 * never through the narrow native encoding.
 */
#include "path_text.h"

std::filesystem::path to_path(const std::string& utf8) {
    return std::filesystem::u8path(utf8);
}

std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

QString path_qstring(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

std::string path_utf8(const std::filesystem::path& path) {
    return path.u8string();
}
