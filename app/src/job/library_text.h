#pragma once
// Paths and texts go to the bridge library as UTF-8 in a std::string.

#include <QString>

#include <string>

inline std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}
