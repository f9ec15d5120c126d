#pragma once
// Whole-file reading and atomic replacement for configuration files. Paths are narrow strings
// in the system code page, handed to the C library unchanged.

#include <cstddef>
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

// The largest configuration file read: far above any real one (the page holds under 1 kB).
constexpr std::size_t kMaxCfgFileSize = std::size_t{1024} * 1024;

// Reads the whole file into `content`. Only a regular file (or a link to one) is opened, so a
// FIFO or device never blocks or floods the reader (OpenFailed, EINVAL); a file above
// `max_size` bytes is refused (IoFailed, EFBIG) after at most that many bytes were read.
FileResult read_whole_file(const std::string& path, std::string* content,
                           std::size_t max_size = kMaxCfgFileSize);

// Writes `content` to a new file in the same folder, flushes it to disk and renames it over
// `path` (a symbolic link is followed, so its target is replaced). Readers see either the old or
// the new file, never a part; on a failure the old file stays as it was and the new one is
// removed. The one exception: when only the final flush of the folder fails, the new file is in
// place but is reported as IoFailed, since it may not survive a power cut. A file that exists but
// may not be written is refused (OpenFailed), as opening it for writing would have been.
// Temporary files that an earlier replacement of the same file left behind when it was killed
// ("<file>.<16 hex digits>.tmp") are removed first; callers that may run in several processes
// hold the file's lock (CfgFileLock) so that no such file is still being written.
FileResult replace_file_atomically(const std::string& path, const std::string& content);

// Whether `name` is the name of a temporary file of a replacement of `file_name`.
bool is_replacement_temporary(const std::string& name, const std::string& file_name);
