#include "file_replace.h"

#include "platform/file_sync.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

namespace fs = std::filesystem;

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::error_code last_errno(int fallback = EIO) {
    return {errno != 0 ? errno : fallback, std::generic_category()};
}

FileResult failed(FileAccess access, std::error_code error) {
    return {access, error};
}

// Unique among threads (counter) and processes (random start) sharing the folder.
std::string temporary_name_for(const std::string& path) {
    static std::atomic<std::uint64_t> counter{[] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }()};
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%016" PRIx64 ".tmp", counter.fetch_add(1));
    return path + suffix;
}

std::string resolve_link(const std::string& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::path(path), ec))
        return path;
    const fs::path target = fs::canonical(fs::path(path), ec);
    return ec ? path : target.string();
}

// Removes the new file when the replacement does not go through.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!kept_)
            std::remove(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

} // namespace

FileResult read_whole_file(const std::string& path, std::string* content) {
    content->clear();
    errno = 0;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return failed(FileAccess::OpenFailed, last_errno(ENOENT));
    char buf[8192];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, file.get());
        content->append(buf, n);
        if (n < sizeof buf)
            break;
    }
    if (std::ferror(file.get()))
        return failed(FileAccess::IoFailed, last_errno());
    return {};
}

FileResult replace_file_atomically(const std::string& path, const std::string& content) {
    const std::string target = resolve_link(path);

    std::error_code ec;
    const bool exists = fs::exists(fs::path(target), ec);
    if (exists) {
        // "a" creates nothing and changes nothing; it only asks whether writing is allowed.
        errno = 0;
        FilePtr probe(std::fopen(target.c_str(), "ab"));
        if (!probe)
            return failed(FileAccess::OpenFailed, last_errno(EACCES));
    }

    errno = 0;
    TemporaryFile temp(temporary_name_for(target));
    FilePtr out(std::fopen(temp.path().c_str(), "wbx"));
    if (!out) {
        temp.keep(); // not ours: nothing was created
        return failed(FileAccess::OpenFailed, last_errno(EACCES));
    }
    if (exists)
        fs::permissions(fs::path(temp.path()), fs::status(fs::path(target), ec).permissions(), ec);

    errno = 0;
    const bool written =
        std::fwrite(content.data(), 1, content.size(), out.get()) == content.size();
    const bool flushed = written && std::fflush(out.get()) == 0;
    if (!written || !flushed)
        return failed(FileAccess::IoFailed, last_errno(ENOSPC));
    errno = 0;
    if (std::fclose(out.release()) != 0)
        return failed(FileAccess::IoFailed, last_errno(ENOSPC));

    if (const std::error_code sync = platform::sync_file(temp.path()))
        return failed(FileAccess::IoFailed, sync);
    if (const std::error_code renamed = platform::replace_file(temp.path(), target))
        return failed(FileAccess::IoFailed, renamed);
    temp.keep();
    if (const std::error_code sync = platform::sync_parent_directory(target))
        return failed(FileAccess::IoFailed, sync);
    return {};
}
