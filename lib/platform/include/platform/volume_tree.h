#pragma once
// Writing into a mounted volume without ever following a link on it: everything is created
// relative to the volume's root as it was opened, one path component at a time, and a link
// found on the way is refused rather than followed. A volume prepared by someone else (or a
// preload folder copied earlier) cannot redirect a write outside the volume.

#include "platform/source_tree.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class VolumeTree {
public:
    // The volume whose root folder is `root`; null with `error` set when it cannot be opened
    // as a folder (or is itself a link). With a `mount_device` (VolumeInfo), the folder opened
    // must be the root of a mount of that file system (Linux): a mount point whose volume was
    // unmounted meanwhile is a plain folder of the station's own file system.
    static std::unique_ptr<VolumeTree> open(const std::string& root, std::uint64_t mount_device,
                                            std::string* error);
    virtual ~VolumeTree() = default;

    // Creates the folder `relative` ("a/b") and its missing parents. False with `error` when a
    // component is a link or not a folder, or cannot be made.
    virtual bool make_dir(const std::string& relative, std::string* error) = 0;
    // Copies the file `relative` of `source` to the same place below the volume's root,
    // replacing a file (or link) of that name; parents are created as by make_dir.
    virtual bool copy_file(SourceTree& source, const std::string& relative, std::string* error) = 0;
};

} // namespace platform
