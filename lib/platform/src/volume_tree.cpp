#include "platform/volume_tree.h"

#include "platform/volume_service.h"

#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#else
#include <filesystem>
#include <optional>
#endif

namespace platform {
namespace {

std::vector<std::string> components(const std::string& relative) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : relative + "/") {
        if (c == '/' || c == '\\') {
            if (!part.empty() && part != ".")
                parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    return parts;
}

bool escapes(const std::vector<std::string>& parts) {
    for (const std::string& p : parts) {
        if (p == "..")
            return true;
    }
    return parts.empty();
}

#ifndef _WIN32

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class PosixVolumeTree final : public VolumeTree {
public:
    explicit PosixVolumeTree(Fd root, std::string name)
        : root_(std::move(root)), name_(std::move(name)) {}

    bool make_dir(const std::string& relative, std::string* error) override {
        const auto parts = components(relative);
        if (escapes(parts)) {
            *error = "\"" + relative + "\" does not name a folder inside " + name_;
            return false;
        }
        Fd dir;
        return walk(parts, parts.size(), &dir, error);
    }

    bool copy_file(const std::string& source, const std::string& relative,
                   std::string* error) override {
        const auto parts = components(relative);
        if (escapes(parts)) {
            *error = "\"" + relative + "\" does not name a file inside " + name_;
            return false;
        }
        // Non-blocking: a pipe put in the file's place must not hang the copy.
        Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (in.get() < 0 || ::fstat(in.get(), &st) != 0) {
            *error = errno_text(source);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = source + " is not a regular file";
            return false;
        }
        Fd parent;
        if (!walk(parts, parts.size() - 1, &parent, error))
            return false;
        const std::string& leaf = parts.back();
        const std::string target = name_ + "/" + relative;
        // A link of that name is removed, never written through; a folder stays and fails.
        if (::unlinkat(parent.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) {
            *error = errno_text("replacing " + target);
            return false;
        }
        Fd out(::openat(parent.get(), leaf.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (out.get() < 0) {
            *error = errno_text(target);
            return false;
        }
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *error = errno_text(source);
                return false;
            }
            if (n == 0)
                break;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    *error = errno_text(target);
                    return false;
                }
                done += w;
            }
        }
        if (::fsync(out.get()) != 0) {
            *error = errno_text(target);
            return false;
        }
        return true;
    }

private:
    // Opens (creating where missing) the first `count` components below the root.
    bool walk(const std::vector<std::string>& parts, std::size_t count, Fd* out,
              std::string* error) {
        Fd dir(::dup(root_.get()));
        std::string path = name_;
        for (std::size_t i = 0; i < count; ++i) {
            path += "/" + parts[i];
            if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
                *error = errno_text("creating " + path);
                return false;
            }
            Fd next(::openat(dir.get(), parts[i].c_str(), kDirFlags));
            if (next.get() < 0) {
                *error = errno == ELOOP || errno == ENOTDIR
                             ? path + " is a link or not a folder; nothing is written through it"
                             : errno_text(path);
                return false;
            }
            dir = std::move(next);
        }
        *out = std::move(dir);
        return true;
    }

    Fd root_;
    std::string name_;
};

#else

namespace fs = std::filesystem;

// Windows: links on a volume are reparse points; none is followed.
class PortableVolumeTree final : public VolumeTree {
public:
    explicit PortableVolumeTree(fs::path root) : root_(std::move(root)) {}

    bool make_dir(const std::string& relative, std::string* error) override {
        const auto parts = components(relative);
        if (escapes(parts)) {
            *error = "\"" + relative + "\" does not name a folder inside " + root_.string();
            return false;
        }
        return walk(parts, parts.size(), error).has_value();
    }

    bool copy_file(const std::string& source, const std::string& relative,
                   std::string* error) override {
        const auto parts = components(relative);
        if (escapes(parts) || fs::is_symlink(fs::symlink_status(source)) ||
            !fs::is_regular_file(fs::symlink_status(source))) {
            *error = source + " is not a regular file inside the preload folder";
            return false;
        }
        const auto parent = walk(parts, parts.size() - 1, error);
        if (!parent)
            return false;
        const fs::path target = *parent / parts.back();
        std::error_code ec;
        fs::remove(target, ec);
        fs::copy_file(source, target, ec);
        if (ec) {
            *error = target.string() + ": " + ec.message();
            return false;
        }
        return true;
    }

private:
    std::optional<fs::path> walk(const std::vector<std::string>& parts, std::size_t count,
                                 std::string* error) {
        fs::path dir = root_;
        for (std::size_t i = 0; i < count; ++i) {
            dir /= parts[i];
            std::error_code ec;
            const auto status = fs::symlink_status(dir, ec);
            if (fs::is_symlink(status) || (fs::exists(status) && !fs::is_directory(status))) {
                *error = dir.string() + " is a link or not a folder; nothing is written through it";
                return std::nullopt;
            }
            if (!fs::exists(status) && !fs::create_directory(dir, ec)) {
                *error = "creating " + dir.string() + ": " + ec.message();
                return std::nullopt;
            }
        }
        return dir;
    }

    fs::path root_;
};

#endif

} // namespace

bool is_regular_file(const std::string& path) {
#ifndef _WIN32
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#else
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
#endif
}

std::unique_ptr<VolumeTree> VolumeService::open_volume(const std::string& mount_point,
                                                       int device_type, int device_number,
                                                       const DeviceIdentity& device,
                                                       std::string* error) {
    (void)device_type;
    (void)device_number;
    (void)device;
    return VolumeTree::open(mount_point, error);
}

std::unique_ptr<VolumeTree> VolumeTree::open(const std::string& root, std::string* error) {
#ifndef _WIN32
    std::string name = root;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    Fd fd(::open(name.c_str(), kDirFlags));
    if (fd.get() < 0) {
        *error = errno_text(root);
        return nullptr;
    }
    return std::make_unique<PosixVolumeTree>(std::move(fd), name);
#else
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(root, ec);
    if (!std::filesystem::is_directory(status) || std::filesystem::is_symlink(status)) {
        *error = root + " is not a folder";
        return nullptr;
    }
    return std::make_unique<PortableVolumeTree>(root);
#endif
}

} // namespace platform
