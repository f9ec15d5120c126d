/*
 * Writes folders and files under one volume root without passing through links. A relative path is
 * first split by components, which rejects "..", ":" and paths with no components. walk then opens
 * the root and each folder in turn, creating missing ones, and hold keeps every handle until the
 * operation returns. Because these handles do not share delete access, the folders that were
 * checked cannot be deleted or renamed while the write goes on. copy_file replaces the file at the
 * end of that chain with the bytes a SourceTree delivers, then flushes them.
 */
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_device_io.h"
#include "platform/windows/windows_volumes.h"

#include <memory>
#include <optional>
#include <vector>

namespace platform::windows_backend {
namespace {

// E.g. what "creating R\a", e 5 and an empty system message give "creating R\a: error 5"; a
// non-empty message is appended after a space.
std::string error_text(const Win32Api& api, const std::string& what, DWORD e) {
    const std::string message = system_message(api, e);
    return what + ": error " + std::to_string(e) + (message.empty() ? "" : " " + message);
}

// The components of "a/b\c"; nullopt when one of them leaves the volume or names a stream.
std::optional<std::vector<std::wstring>> components(const std::string& relative) {
    std::vector<std::wstring> parts;
    std::string part;
    // A "/" is appended so the last component is handled like the others. E.g. "a/./b\c" gives {a,
    // b, c} and "a//b" gives {a, b}, while "a/../b", "x:y" and "." give nullopt.
    for (char c : relative + "/") {
        if (c == '/' || c == '\\') {
            if (part == "..")
                return std::nullopt;
            if (!part.empty() && part != ".")
                parts.push_back(widen(part));
            part.clear();
        } else if (c == ':') {
            return std::nullopt;
        } else {
            part.push_back(c);
        }
    }
    if (parts.empty())
        return std::nullopt;
    return parts;
}

// Opens `path` as itself, never through a reparse point, and tells what it is.
HANDLE open_as_itself(const Win32Api& api, const std::wstring& path, DWORD access, DWORD share,
                      BY_HANDLE_FILE_INFORMATION* info) {
    // Backup semantics are needed to open a folder at all.
    const HANDLE h =
        api.CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    // The handle is closed when the information read fails, so a caller gets either a valid handle
    // with `info` filled or an invalid one.
    if (!api.GetFileInformationByHandle(h, info)) {
        api.CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

class WindowsVolumeTree final : public VolumeTree {
public:
    WindowsVolumeTree(const Win32Api& api, std::wstring root) : api_(api), root_(std::move(root)) {}

    bool make_dir(const std::string& relative, std::string* error) override {
        const auto parts = components(relative);
        if (!parts) {
            *error = "\"" + relative + "\" does not name a folder inside " + narrow(root_);
            return false;
        }
        // Every folder on the path stays open until `held` goes out of scope at return.
        std::vector<std::unique_ptr<ScopedHandle>> held;
        return walk(*parts, parts->size(), &held, error).has_value();
    }

    bool copy_file(SourceTree& source, const std::string& relative, std::string* error) override {
        const auto parts = components(relative);
        if (!parts) {
            *error = "\"" + relative + "\" does not name a file inside " + narrow(root_);
            return false;
        }
        std::vector<std::unique_ptr<ScopedHandle>> held;
        // Only the parent components are walked and created; the last component names the file.
        const auto parent = walk(*parts, parts->size() - 1, &held, error);
        if (!parent)
            return false;
        const std::wstring target = *parent + parts->back();
        const std::string name = narrow(target);
        // A file or link of that name is removed (a link itself, never what it leads to); a
        // folder stays, and the creation below fails.
        if (!api_.DeleteFileW(target.c_str())) {
            const DWORD e = api_.GetLastError();
            // Access denied is let through, as deleting a folder fails that way; any other error
            // stops here.
            if (e != ERROR_FILE_NOT_FOUND && e != ERROR_ACCESS_DENIED) {
                *error = error_text(api_, "replacing " + name, e);
                return false;
            }
        }
        // CREATE_NEW fails if anything still carries the name, and share mode 0 keeps other opens
        // out while the file is written.
        const ScopedHandle out(
            api_, api_.CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!out.valid()) {
            *error = error_text(api_, name, api_.GetLastError());
            return false;
        }
        const auto write_all = [this, &out, &name](const char* data, std::size_t size,
                                                   std::string* failure) {
            // Loops over partial writes, each asking for the remaining bytes. A write of zero
            // bytes counts as failure, so the loop cannot spin.
            for (std::size_t done = 0; done < size;) {
                DWORD written = 0;
                if (!api_.WriteFile(out.get(), data + done, static_cast<DWORD>(size - done),
                                    &written, nullptr) ||
                    written == 0) {
                    *failure = error_text(api_, name, api_.GetLastError());
                    return false;
                }
                done += written;
            }
            return true;
        };
        // The source drives the writes through write_all; a failure in reading or writing returns
        // false.
        if (!source.read_file(relative, write_all, error))
            return false;
        // A true result is only returned after the data was flushed to the device.
        if (!api_.FlushFileBuffers(out.get())) {
            *error = error_text(api_, name, api_.GetLastError());
            return false;
        }
        return true;
    }

private:
    // Opens (creating where missing) the root and the first `count` components, holding each;
    // the path of the last, ending in a backslash.
    std::optional<std::wstring> walk(const std::vector<std::wstring>& parts, std::size_t count,
                                     std::vector<std::unique_ptr<ScopedHandle>>* held,
                                     std::string* error) {
        // The root is held first, so even a count of 0 checks that it is a real folder.
        std::wstring path = root_;
        if (!hold(path, held, error))
            return std::nullopt;
        for (std::size_t i = 0; i < count; ++i) {
            path += parts[i];
            if (!api_.CreateDirectoryW(path.c_str(), nullptr)) {
                const DWORD e = api_.GetLastError();
                if (e != ERROR_ALREADY_EXISTS) {
                    *error = error_text(api_, "creating " + narrow(path), e);
                    return std::nullopt;
                }
            }
            if (!hold(path, held, error))
                return std::nullopt;
            path += L"\\";
        }
        return path;
    }

    // Opens the folder `path` as itself and keeps it open; refuses a reparse point or a file.
    bool hold(const std::wstring& path, std::vector<std::unique_ptr<ScopedHandle>>* held,
              std::string* error) {
        BY_HANDLE_FILE_INFORMATION info{};
        // Read and write sharing without delete sharing: held folders cannot be deleted or renamed
        // by others.
        auto h = std::make_unique<ScopedHandle>(
            api_, open_as_itself(api_, path, FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &info));
        if (!h->valid()) {
            *error = error_text(api_, narrow(path), api_.GetLastError());
            return false;
        }
        // Both tests are needed, since a link to a folder carries the directory attribute too.
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            *error = narrow(path) + " is a link or not a folder; nothing is written through it";
            return false;
        }
        held->push_back(std::move(h));
        return true;
    }

    // Held by reference, so the Win32Api must outlive the tree.
    const Win32Api& api_;
    std::wstring root_;
};

} // namespace

std::unique_ptr<VolumeTree> make_volume_tree(const Win32Api& api, const std::wstring& root) {
    return std::make_unique<WindowsVolumeTree>(api, root);
}

} // namespace platform::windows_backend
