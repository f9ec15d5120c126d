#pragma once
// Durability of small files the tool must never lose (configuration files carrying the serial
// counter): their bytes and their directory entry reach the disk before a replacement is trusted.

#include <string>
#include <system_error>

namespace platform {

// Flushes the data of an existing file to the storage device. The path is a narrow string in the
// system code page. Returns an empty error code on success, else the system's error.
std::error_code sync_file(const std::string& path);

// Renames `from` to `to`, replacing `to` in one step. Windows refuses to replace a file that
// another program has open at that moment (a reader, a virus scanner); the rename is tried again
// for up to two seconds before that error is given. Returns an empty error code on success.
std::error_code replace_file(const std::string& from, const std::string& to);

// Flushes the directory that holds `path`, so that a rename inside it survives a power cut.
// Systems that keep no separate directory data (Windows) succeed without doing anything.
std::error_code sync_parent_directory(const std::string& path);

} // namespace platform
