#pragma once
// Reading a folder tree that may change while it is read (a preload folder on a share, or one an
// unprivileged user can write to) without ever following a link in it: the root is opened once
// and held, and every folder and file below it is reached from there one component at a time.
// A folder swapped for a link after the walk is refused when the file below it is opened, so the
// copy can never read a file outside the tree, such as one only the tool's own rights can read.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class SourceTree {
public:
    struct Entry {
        std::string relative; // "a/b.txt", '/' between components
        bool folder = false;
    };
    // Receives a file's bytes in order; false (with the error set) stops the read.
    using Sink = std::function<bool(const char* data, std::size_t size, std::string* error)>;

    // The tree below the folder `root`; null with `error` when it cannot be opened as a folder.
    static std::unique_ptr<SourceTree> open(const std::string& root, std::string* error);
    virtual ~SourceTree() = default;

    // Every folder and file below the root, a folder before its contents, names in byte order.
    // False with `error` naming the entry for a link, a device, a pipe or a socket, and for a
    // folder that cannot be read: nothing is left out silently.
    virtual bool entries(std::vector<Entry>* out, std::string* error) = 0;
    // Reads the regular file `relative` whole into `sink`. False with `error` when a component
    // is a link or no longer a folder, or the file is not a regular file or cannot be read.
    virtual bool read_file(const std::string& relative, const Sink& sink, std::string* error) = 0;
    // The root as given, for messages.
    virtual const std::string& root() const = 0;
};

} // namespace platform
