#pragma once
// Whole-file reading and atomic replacement for configuration files. Paths are narrow strings
// in the system code page, handed to the C library unchanged.

#include <string>
#include <system_error>

enum class FileAccess {
    Done,
    OpenFailed, // the file (or its replacement beside it) could not be opened
    IoFailed,   // opened, but reading, writing, syncing or renaming failed
};

struct FileResult {
    FileAccess access = FileAccess::Done;
    std::error_code error; // the cause when access is not Done
};

// Reads the whole file into `content`.
FileResult read_whole_file(const std::string& path, std::string* content);

// Writes `content` to a new file in the same folder, flushes it to disk and renames it over
// `path` (a symbolic link is followed, so its target is replaced). Readers see either the old or
// the new file, never a part; on a failure the old file stays as it was and the new one is
// removed. The one exception: when only the final flush of the folder fails, the new file is in
// place but is reported as IoFailed, since it may not survive a power cut. A file that exists but
// may not be written is refused (OpenFailed), as opening it for writing would have been.
FileResult replace_file_atomically(const std::string& path, const std::string& content);
