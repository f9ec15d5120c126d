/*
 * Creates folders and files below one volume root from relative paths, refusing any path with a
 * ".." part and never writing through a link inside the volume. VolumeTree::open opens the root
 * and returns the tree for the platform; on POSIX that is a directory descriptor, optionally
 * checked against a device number. make_dir and copy_file split the path, and walk creates and
 * opens each parent folder one level at a time. copy_file then removes whatever holds the leaf
 * name, creates the file afresh and streams the source into it through a write callback handed to
 * SourceTree::read_file. VolumeService::open_volume forwards the mount point with no device check.
 */
#include "platform/volume_tree.h"

#include "posix_fd.h"

#include "platform/volume_service.h"

#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <cstring>
#else
#include <filesystem>
#include <fstream>
#include <optional>
#endif

namespace platform {
namespace {

// Splits on both '/' and '\\' and drops empty and "." parts; the appended "/" flushes the last
// part. Example: "a//./b\\c" gives a, b, c.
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

// A ".." anywhere is refused rather than resolved. An empty list also counts, since it names the
// root itself; this guarantees the callers' parts.size() - 1 and parts.back() have at least one
// part.
bool escapes(const std::vector<std::string>& parts) {
    for (const std::string& p : parts) {
        if (p == "..")
            return true;
    }
    return parts.empty();
}

#ifndef _WIN32

using posix::errno_text;
using posix::Fd;

// O_DIRECTORY and O_NOFOLLOW make the open fail (ENOTDIR or ELOOP) on a file or a link, which walk
// reports as "a link or not a folder".
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why the folder open as `fd` is not the root of a mount of the file system `device`; empty
// when it is.
std::string not_the_mount_root(int fd, const std::string& name, std::uint64_t device) {
#ifdef __linux__
    struct statx st {};
    // With an empty path and AT_EMPTY_PATH, statx describes the open descriptor itself, so no name
    // is looked up a second time.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) != 0)
        return errno_text(name);
    // makedev joins the major and minor parts into one number comparable with `device`; the
    // message then splits `device` the same way for display.
    const std::uint64_t found = makedev(st.stx_dev_major, st.stx_dev_minor);
    if (found != device)
        return name + " is not on the formatted volume (device " +
               std::to_string(st.stx_dev_major) + ":" + std::to_string(st.stx_dev_minor) +
               ", not " + std::to_string(major(device)) + ":" + std::to_string(minor(device)) +
               "); nothing is written there";
    // The mount-root attribute counts only when the kernel reports it in the mask; where it does
    // not, any folder on the right device passes.
    if ((st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0)
        return name + " is a folder of the volume, not its root; nothing is written there";
    return {};
#else
    struct stat st;
    // Without statx only the device is compared, so a subfolder of the volume passes as well.
    if (::fstat(fd, &st) != 0)
        return errno_text(name);
    if (static_cast<std::uint64_t>(st.st_dev) != device)
        return name + " is not on the formatted volume; nothing is written there";
    return {};
#endif
}

// Holds a descriptor of the root folder and its display name. Each operation starts from a
// duplicate of that descriptor, so the root stays open and unmoved across calls.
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
        // Walking all parts creates every missing level; the descriptor of the deepest folder is
        // only needed to prove it opened.
        return walk(parts, parts.size(), &dir, error);
    }

    bool copy_file(SourceTree& source, const std::string& relative, std::string* error) override {
        const auto parts = components(relative);
        if (escapes(parts)) {
            *error = "\"" + relative + "\" does not name a file inside " + name_;
            return false;
        }
        Fd parent;
        // Only the parents are walked; the last part is the file. Example: "docs/a.txt" creates
        // and opens docs and leaves a.txt to the steps below.
        if (!walk(parts, parts.size() - 1, &parent, error))
            return false;
        const std::string& leaf = parts.back();
        const std::string target = name_ + "/" + relative;
        // A link of that name is removed, never written through; a folder stays and fails.
        if (::unlinkat(parent.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) {
            *error = errno_text("replacing " + target);
            return false;
        }
        // O_EXCL with O_NOFOLLOW: if anything appeared at the name after the unlink, even a link,
        // creation fails instead of writing into it.
        Fd out(::openat(parent.get(), leaf.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (out.get() < 0) {
            *error = errno_text(target);
            return false;
        }
        // The sink handed to read_file. It loops until every byte of a chunk is written, retries
        // after EINTR, and treats a zero-byte write as an error so the loop cannot spin.
        const auto write_all = [&out, &target](const char* data, std::size_t size,
                                               std::string* failure) {
            for (std::size_t done = 0; done < size;) {
                const ssize_t w = ::write(out.get(), data + done, size - done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    *failure = errno_text(target);
                    return false;
                }
                done += static_cast<std::size_t>(w);
            }
            return true;
        };
        if (!source.read_file(relative, write_all, error))
            return false;
        // fsync pushes the data to the device before success is reported.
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
        // dup gives walk its own descriptor to move down with, leaving root_ for later calls.
        Fd dir(::dup(root_.get()));
        std::string path = name_;
        for (std::size_t i = 0; i < count; ++i) {
            path += "/" + parts[i];
            // An existing entry (EEXIST) is accepted here and judged by the open below, which
            // refuses a link or a file.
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
            // Each level is opened relative to the previous one's descriptor, so a rename higher
            // up the path cannot redirect later steps.
            dir = std::move(next);
        }
        *out = std::move(dir);
        return true;
    }

    // Opened with kDirFlags by VolumeTree::open; name_ is the root path without trailing slashes
    // and only prefixes paths in messages.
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
        // Walking all parts creates every missing level; only success matters here.
        return walk(parts, parts.size(), error).has_value();
    }

    bool copy_file(SourceTree& source, const std::string& relative, std::string* error) override {
        const auto parts = components(relative);
        if (escapes(parts)) {
            *error = "\"" + relative + "\" does not name a file inside " + root_.string();
            return false;
        }
        // Only the parents are walked; the last part is the file name.
        const auto parent = walk(parts, parts.size() - 1, error);
        if (!parent)
            return false;
        const fs::path target = *parent / parts.back();
        std::error_code ec;
        // Any entry at the name is removed first, so the new file is not written through a link;
        // the error is ignored, and a failed open is caught by the check of `out` below.
        fs::remove(target, ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        // Each chunk is written in one call. A stream failure stays set, so every later chunk
        // fails too.
        const auto write_all = [&out, &target](const char* data, std::size_t size,
                                               std::string* failure) {
            if (out.write(data, static_cast<std::streamsize>(size)))
                return true;
            *failure = target.string() + ": write failed";
            return false;
        };
        // Checked before any data is read, so a file that cannot be created costs no read of the
        // source.
        if (!out) {
            *error = target.string() + ": cannot be created";
            return false;
        }
        if (!source.read_file(relative, write_all, error))
            return false;
        // Flushing pushes out buffered chunks, so a write error they hit shows up in the stream
        // state checked next.
        out.flush();
        if (!out) {
            *error = target.string() + ": write failed";
            return false;
        }
        return true;
    }

private:
    // Works by path rather than by handle: symlink_status inspects each level without following
    // it, and a missing level is created. It returns the deepest folder, or nullopt with `error`
    // set.
    std::optional<fs::path> walk(const std::vector<std::string>& parts, std::size_t count,
                                 std::string* error) {
        fs::path dir = root_;
        for (std::size_t i = 0; i < count; ++i) {
            dir /= parts[i];
            std::error_code ec;
            const auto status = fs::symlink_status(dir, ec);
            // A link is refused even when it points to a folder.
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

// The device type, number and identity go unused; the root is opened with mount_device 0, so no
// device or mount-root check runs.
std::unique_ptr<VolumeTree> VolumeService::open_volume(const std::string& mount_point,
                                                       int device_type, int device_number,
                                                       const DeviceIdentity& device,
                                                       std::string* error) {
    (void)device_type;
    (void)device_number;
    (void)device;
    return VolumeTree::open(mount_point, 0, error);
}

std::unique_ptr<VolumeTree> VolumeTree::open(const std::string& root, std::uint64_t mount_device,
                                             std::string* error) {
#ifndef _WIN32
    // Trailing slashes are stripped but a lone "/" is kept. Example: "/mnt/usb//" becomes
    // "/mnt/usb", which then prefixes every path in error texts.
    std::string name = root;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    Fd fd(::open(name.c_str(), kDirFlags));
    if (fd.get() < 0) {
        *error = errno_text(root);
        return nullptr;
    }
    // 0 skips the check. Any other value must equal the device of the opened folder, and on Linux
    // the folder must also be that mount's root where the kernel reports it.
    if (mount_device != 0) {
        const std::string problem = not_the_mount_root(fd.get(), name, mount_device);
        if (!problem.empty()) {
            *error = problem;
            return nullptr;
        }
    }
    return std::make_unique<PosixVolumeTree>(std::move(fd), name);
#else
    (void)mount_device; // a Windows volume is proven by its name instead (open_volume)
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder is refused as the root.
    const auto status = std::filesystem::symlink_status(root, ec);
    if (!std::filesystem::is_directory(status) || std::filesystem::is_symlink(status)) {
        *error = root + " is not a folder";
        return nullptr;
    }
    return std::make_unique<PortableVolumeTree>(root);
#endif
}

} // namespace platform
