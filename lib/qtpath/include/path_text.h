#pragma once
// The one conversion between the text of a path (UTF-8 in std::string, as the command line and
// the messages carry it, or a QString) and the file system's own form: UTF-8 on Linux, UTF-16
// on Windows. A plain std::filesystem::path(std::string) would read the text in the ANSI code
// page on Windows, and QString::toStdString() would hand it UTF-8 there.

#include <QString>

#include <filesystem>
#include <string>

std::filesystem::path to_path(const std::string& utf8);
std::filesystem::path to_path(const QString& text);

QString path_qstring(const std::filesystem::path& path);
std::string path_utf8(const std::filesystem::path& path);
