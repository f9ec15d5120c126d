/*
 * Reads whole files under a size cap and replaces files atomically. The content goes to a uniquely
 * named temporary file beside the target, which is flushed, synced and renamed over the target,
 * and then the folder is synced. A link is resolved first so that its target is replaced, and
 * leftover temporaries are recognised by name and removed beforehand.
 */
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

// An errno of 0 means the failing call set none, so the fallback code is reported.
std::error_code last_errno(int fallback = EIO) {
    return {errno != 0 ? errno : fallback, std::generic_category()};
}

FileResult failed(FileAccess access, std::error_code error) {
    return {access, error};
}

// Unique among threads (counter) and processes (random start) sharing the folder.
std::string temporary_name_for(const std::string& path) {
    // Starts from 64 random bits once per process; fetch_add then gives each call its own value,
    // written as 16 lowercase hex digits, the form is_replacement_temporary accepts.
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

FileResult read_whole_file(const std::string& path, std::string* content, std::size_t max_size) {
    content->clear();
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(path), ec);
    if (ec)
        return failed(FileAccess::OpenFailed, ec);
    // A directory reports is_a_directory; devices, sockets and other non-regular files report
    // invalid_argument.
    if (!fs::is_regular_file(status))
        return failed(FileAccess::OpenFailed,
                      std::make_error_code(fs::is_directory(status) ? std::errc::is_a_directory
                                                                    : std::errc::invalid_argument));
    errno = 0;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return failed(FileAccess::OpenFailed, last_errno(ENOENT));
    char buf[8192];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, file.get());
        content->append(buf, n);
        // With max_size 10000, the second 8192-byte read passes the cap, so content keeps 10000
        // bytes and file_too_large is returned; a file of exactly max_size succeeds.
        if (content->size() > max_size) {
            content->resize(max_size);
            return failed(FileAccess::IoFailed, std::make_error_code(std::errc::file_too_large));
        }
        if (n < sizeof buf)
            break;
    }
    if (std::ferror(file.get()))
        return failed(FileAccess::IoFailed, last_errno());
    return {};
}

bool is_replacement_temporary(const std::string& name, const std::string& file_name) {
    constexpr std::size_t kHexDigits = 16;
    const std::string suffix = ".tmp";
    // For file "a.cfg" the only accepted length is 5 + 1 + 16 + 4 = 26, as in
    // "a.cfg.0123456789abcdef.tmp".
    if (name.size() != file_name.size() + 1 + kHexDigits + suffix.size() ||
        name.compare(0, file_name.size(), file_name) != 0 || name[file_name.size()] != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (std::size_t i = file_name.size() + 1; i < file_name.size() + 1 + kHexDigits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

namespace {

// A kill between creating the temporary file and the rename leaves it behind.
void remove_stale_temporaries(const std::string& target) {
    const fs::path path(target);
    const std::string file_name = path.filename().string();
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (is_replacement_temporary(name, file_name) && it->is_regular_file(type_ec))
            fs::remove(it->path(), type_ec);
    }
}

} // namespace

FileResult replace_file_atomically(const std::string& path, const std::string& content) {
    const std::string target = resolve_link(path);

    std::error_code ec;
    const bool exists = fs::exists(fs::path(target), ec);
    if (exists) {
        // "a" creates nothing and changes nothing; it only asks whether writing is allowed.
        errno = 0;
        // The probe closes at the end of this block, and an unwritable target fails before any
        // temporary exists.
        FilePtr probe(std::fopen(target.c_str(), "ab"));
        if (!probe)
            return failed(FileAccess::OpenFailed, last_errno(EACCES));
    }

    remove_stale_temporaries(target);
    errno = 0;
    TemporaryFile temp(temporary_name_for(target));
    // The x flag makes the open fail when the name already exists, so another file is never
    // truncated.
    FilePtr out(std::fopen(temp.path().c_str(), "wbx"));
    if (!out) {
        temp.keep(); // not ours: nothing was created
        return failed(FileAccess::OpenFailed, last_errno(EACCES));
    }
    // The new file takes the target's permission bits; if this fails the error is ignored and the
    // file keeps its default mode.
    if (exists)
        fs::permissions(fs::path(temp.path()), fs::status(fs::path(target), ec).permissions(), ec);

    errno = 0;
    const bool written =
        std::fwrite(content.data(), 1, content.size(), out.get()) == content.size();
    const bool flushed = written && std::fflush(out.get()) == 0;
    // temp's destructor removes the partial file, and out, declared later, closes it first.
    if (!written || !flushed)
        return failed(FileAccess::IoFailed, last_errno(ENOSPC));
    errno = 0;
    // release hands the FILE to fclose alone so FileCloser does not close it again; buffered data
    // can still fail to write here.
    if (std::fclose(out.release()) != 0)
        return failed(FileAccess::IoFailed, last_errno(ENOSPC));

    // Syncing before the rename keeps the renamed file from being exposed with unwritten data.
    if (const std::error_code sync = platform::sync_file(temp.path()))
        return failed(FileAccess::IoFailed, sync);
    if (const std::error_code renamed = platform::replace_file(temp.path(), target))
        return failed(FileAccess::IoFailed, renamed);
    // From here the temporary name no longer refers to this call's file, so the destructor must
    // not remove it.
    temp.keep();
    // A failure here is reported even though the target already holds the new content.
    if (const std::error_code sync = platform::sync_parent_directory(target))
        return failed(FileAccess::IoFailed, sync);
    return {};
}
