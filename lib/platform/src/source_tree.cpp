/*
 * Gives read access to a folder chosen as a copy source. It lists every file and folder beneath
 * the root and streams a named file's bytes to a sink, refusing links, devices and pipes. On POSIX
 * the tree holds an open descriptor of the root and reaches every entry with openat from an
 * already opened folder, never following a link. On Windows, each path component's status is
 * checked through std::filesystem. entries gives paths relative to the root, each folder before
 * its contents and names sorted within a folder; the first refusal or error stops the walk and
 * fails the call.
 */
#include "platform/source_tree.h"

#include "posix_fd.h"

#include <algorithm>
#include <utility>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#else
#include <filesystem>
#include <fstream>
#endif

namespace platform {
namespace {

// Empty pieces are dropped: "a//b/" gives {"a", "b"} and an empty string gives none.
std::vector<std::string> split(const std::string& relative) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : relative + "/") {
        if (c == '/') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    return parts;
}

// An empty path, or one with a "." or ".." piece, is refused, so "a/../b" never names a file.
bool leaves_the_tree(const std::vector<std::string>& parts) {
    return parts.empty() || std::any_of(parts.begin(), parts.end(),
                                        [](const std::string& p) { return p == "." || p == ".."; });
}

std::string link_refusal(const std::string& path) {
    return path + " is a link; links are not copied.";
}

std::string kind_refusal(const std::string& path) {
    return path + " is not a file or folder (a device or a pipe); not copied.";
}

#ifndef _WIN32

using posix::errno_text;
using posix::Fd;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// O_NOFOLLOW with O_DIRECTORY makes opening a link or a non-folder fail instead of following it.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class PosixSourceTree final : public SourceTree {
public:
    PosixSourceTree(Fd root, std::string name) : root_(std::move(root)), name_(std::move(name)) {}

    bool entries(std::vector<Entry>* out, std::string* error) override {
        out->clear();
        // A duplicate is walked because list hands its descriptor to fdopendir, whose closedir
        // closes it, while root_ stays open for later calls.
        Fd start(::dup(root_.get()));
        if (start.get() < 0) {
            *error = errno_text(name_);
            return false;
        }
        return list(std::move(start), std::string(), out, error);
    }

    bool read_file(const std::string& relative, const Sink& sink, std::string* error) override {
        const std::vector<std::string> parts = split(relative);
        const std::string path = name_ + "/" + relative;
        if (leaves_the_tree(parts)) {
            *error = "\"" + relative + "\" does not name a file inside " + name_;
            return false;
        }
        Fd dir(::dup(root_.get()));
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            Fd next(::openat(dir.get(), parts[i].c_str(), kDirFlags));
            // Both ELOOP and ENOTDIR from a folder step are reported as a link.
            if (next.get() < 0) {
                *error = errno == ELOOP || errno == ENOTDIR ? link_refusal(name_ + "/" + parts[i])
                                                            : errno_text(path);
                return false;
            }
            // Fd's move assignment swaps, so the previous folder's descriptor passes to next and
            // is closed when next goes out of scope.
            dir = std::move(next);
        }
        // Non-blocking: a pipe put in the file's place must not hang the read.
        Fd in(::openat(dir.get(), parts.back().c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (in.get() < 0) {
            *error = errno == ELOOP ? link_refusal(path) : errno_text(path);
            return false;
        }
        struct stat st;
        if (::fstat(in.get(), &st) != 0) {
            *error = errno_text(path);
            return false;
        }
        // Only a regular file is read. The type comes from the opened descriptor, so it describes
        // the very object that will be read.
        if (!S_ISREG(st.st_mode)) {
            *error = kind_refusal(path);
            return false;
        }
        // Bytes go to the sink in chunks of up to 64 KiB, and a false return from the sink stops
        // the read.
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *error = errno_text(path);
                return false;
            }
            // A read of zero bytes marks the end of the file.
            if (n == 0)
                return true;
            if (!sink(buffer, static_cast<std::size_t>(n), error))
                return false;
        }
    }

    const std::string& root() const override { return name_; }

private:
    // Lists the folder open as `dir` (whose path below the root is `prefix`) and its folders.
    bool list(Fd dir, const std::string& prefix, std::vector<Entry>* out, std::string* error) {
        const std::string where = prefix.empty() ? name_ : name_ + "/" + prefix;
        const int fd = dir.get();
        // fdopendir takes over the descriptor on success, and fd is still used below for fstatat
        // and openat while the stream is open.
        std::unique_ptr<DIR, DirCloser> stream(::fdopendir(fd));
        if (!stream) {
            *error = errno_text(where);
            return false;
        }
        dir.release(); // closedir closes it
        std::vector<std::string> names;
        // errno is cleared before each readdir so that a null return can be told apart as end or
        // error.
        errno = 0;
        while (const dirent* e = ::readdir(stream.get())) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
            errno = 0;
        }
        if (errno != 0) {
            *error = errno_text(where);
            return false;
        }
        // Sorting by byte order gives the same listing order whatever order the folder yields.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            std::string relative = prefix;
            if (!relative.empty())
                relative += '/';
            relative += n;
            const std::string path = name_ + "/" + relative;
            struct stat st;
            // AT_SYMLINK_NOFOLLOW stats the entry itself, so a link shows up as a link.
            if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                *error = errno_text(path);
                return false;
            }
            if (S_ISLNK(st.st_mode)) {
                *error = link_refusal(path);
                return false;
            }
            if (S_ISREG(st.st_mode)) {
                out->push_back({relative, false});
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                *error = kind_refusal(path);
                return false;
            }
            // A folder is recorded before its contents. On failure, out keeps whatever was added
            // so far.
            out->push_back({relative, true});
            Fd sub(::openat(fd, n.c_str(), kDirFlags));
            if (sub.get() < 0) {
                *error = errno == ELOOP || errno == ENOTDIR ? link_refusal(path) : errno_text(path);
                return false;
            }
            if (!list(std::move(sub), relative, out, error))
                return false;
        }
        return true;
    }

    Fd root_;
    std::string name_;
};

#else

namespace fs = std::filesystem;

// Windows: a link is a reparse point; each one met is refused, at the walk and again when a
// file is opened.
class PortableSourceTree final : public SourceTree {
public:
    // name_ is declared before root_, so it is set first and can be used to build root_.
    explicit PortableSourceTree(std::string root)
        : name_(std::move(root)), root_(fs::u8path(name_)) {}

    bool entries(std::vector<Entry>* out, std::string* error) override {
        out->clear();
        return list(root_, std::string(), out, error);
    }

    bool read_file(const std::string& relative, const Sink& sink, std::string* error) override {
        const std::vector<std::string> parts = split(relative);
        const std::string path = name_ + "/" + relative;
        if (leaves_the_tree(parts)) {
            *error = "\"" + relative + "\" does not name a file inside " + name_;
            return false;
        }
        fs::path at = root_;
        // Every component, the last included, is checked without following links: each one before
        // the last must be a folder and the last a regular file.
        for (std::size_t i = 0; i < parts.size(); ++i) {
            at /= fs::u8path(parts[i]);
            std::error_code ec;
            const fs::file_status status = fs::symlink_status(at, ec);
            if (fs::is_symlink(status)) {
                *error = link_refusal(at.u8string());
                return false;
            }
            const bool last = i + 1 == parts.size();
            if (last ? !fs::is_regular_file(status) : !fs::is_directory(status)) {
                *error = kind_refusal(at.u8string());
                return false;
            }
        }
        std::ifstream in(at, std::ios::binary);
        if (!in) {
            *error = path + ": cannot be read";
            return false;
        }
        char buffer[1 << 16];
        // The last read may fall short and set failbit, but its gcount bytes are still passed on;
        // only badbit counts as a read failure.
        while (in) {
            in.read(buffer, sizeof buffer);
            const std::streamsize n = in.gcount();
            if (n > 0 && !sink(buffer, static_cast<std::size_t>(n), error))
                return false;
        }
        if (in.bad()) {
            *error = path + ": read failed";
            return false;
        }
        return true;
    }

    const std::string& root() const override { return name_; }

private:
    bool list(const fs::path& dir, const std::string& prefix, std::vector<Entry>* out,
              std::string* error) {
        std::error_code ec;
        std::vector<fs::directory_entry> found;
        // Errors from opening or stepping the iterator land in ec and end the loop.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            found.push_back(*it);
        if (ec) {
            *error = dir.u8string() + ": " + ec.message();
            return false;
        }
        // Sorting compares UTF-8 filenames, so this walk also lists in byte order.
        std::sort(found.begin(), found.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) {
                      return a.path().filename().u8string() < b.path().filename().u8string();
                  });
        for (const fs::directory_entry& e : found) {
            const std::string n = e.path().filename().u8string();
            const std::string relative = prefix.empty() ? n : prefix + "/" + n;
            const fs::file_status status = fs::symlink_status(e.path(), ec);
            if (fs::is_symlink(status)) {
                *error = link_refusal(e.path().u8string());
                return false;
            }
            if (fs::is_regular_file(status)) {
                out->push_back({relative, false});
            } else if (fs::is_directory(status)) {
                out->push_back({relative, true});
                if (!list(e.path(), relative, out, error))
                    return false;
            } else {
                *error = kind_refusal(e.path().u8string());
                return false;
            }
        }
        return true;
    }

    std::string name_;
    fs::path root_;
};

#endif

} // namespace

std::unique_ptr<SourceTree> SourceTree::open(const std::string& root, std::string* error) {
    std::string name = root;
    // Trailing slashes and backslashes are removed, but one character is always kept: "data//"
    // becomes "data" and "/" stays "/".
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\'))
        name.pop_back();
#ifndef _WIN32
    // The folder the operator chose may itself be reached through a link: it is opened once.
    Fd fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        *error = errno_text(name);
        return nullptr;
    }
    return std::make_unique<PosixSourceTree>(std::move(fd), name);
#else
    std::error_code ec;
    // Only the root's type is checked here; links below it are refused later, as the walk or a
    // read meets them.
    if (!std::filesystem::is_directory(std::filesystem::u8path(name), ec)) {
        *error = name + " is not a folder";
        return nullptr;
    }
    return std::make_unique<PortableSourceTree>(name);
#endif
}

} // namespace platform
