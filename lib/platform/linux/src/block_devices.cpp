/*
 * Reads the sysfs view of block devices below a configurable sysfs root: a whole disk with its
 * partitions, the devices stacked on a device through holders links, the backing files of loop
 * devices, and the block device behind a mount entry. A missing or unreadable attribute becomes a
 * skipped entry, an empty result or nullopt rather than an error.
 */
#include "platform/linux/block_devices.h"

#include "sysfs.h"

#include <algorithm>

namespace platform::linux_backend {
namespace {

// Parses the "dev" attribute, text like "8:16", into major and minor. It returns false when the
// attribute is missing, has no colon, or either side fails std::stoi. A missing "ro" attribute
// counts as writable.
bool read_dev_numbers(const std::string& dir, BlockDevice* device) {
    const auto dev = sysfs::read_attribute(dir + "/dev");
    if (!dev)
        return false;
    const std::size_t colon = dev->find(':');
    if (colon == std::string::npos)
        return false;
    try {
        device->major = std::stoi(dev->substr(0, colon));
        device->minor = std::stoi(dev->substr(colon + 1));
    } catch (const std::exception&) {
        return false;
    }
    device->read_only = sysfs::read_number(dir + "/ro").value_or(0) != 0;
    return true;
}

// Walks holders links depth first, so a device stacked on a stacked device is listed too. The
// duplicate check keeps a shared holder only once and stops a cycle from recursing forever.
void collect_holders(const SystemPaths& paths, const std::string& name,
                     std::vector<std::string>* out) {
    for (const std::string& holder :
         sysfs::list_dir(paths.sysfs + "/class/block/" + name + "/holders")) {
        if (std::find(out->begin(), out->end(), holder) != out->end())
            continue;
        out->push_back(holder);
        collect_holders(paths, holder, out);
    }
}

} // namespace

// Refuses an empty name, a name with a slash (it would leave class/block), and a name that is
// itself a partition. The result starts with the whole disk, followed by its partitions sorted by
// number, so sda3 follows sda2 whatever order the folder lists them in. A partition whose dev
// numbers cannot be read is dropped.
std::optional<std::vector<BlockDevice>> disk_and_partitions(const SystemPaths& paths,
                                                            const std::string& disk) {
    const std::string dir = paths.sysfs + "/class/block/" + disk;
    BlockDevice whole;
    whole.name = disk;
    if (disk.empty() || disk.find('/') != std::string::npos || sysfs::exists(dir + "/partition") ||
        !read_dev_numbers(dir, &whole))
        return std::nullopt;
    std::vector<BlockDevice> devices{whole};
    std::vector<BlockDevice> partitions;
    for (const std::string& entry : sysfs::list_dir(dir)) {
        const std::string sub = sysfs::join(dir, entry);
        const auto number = sysfs::read_number(sub + "/partition");
        if (!number)
            continue;
        BlockDevice part;
        part.name = entry;
        part.partition = static_cast<int>(*number);
        if (read_dev_numbers(sub, &part))
            partitions.push_back(part);
    }
    std::sort(partitions.begin(), partitions.end(),
              [](const BlockDevice& a, const BlockDevice& b) { return a.partition < b.partition; });
    devices.insert(devices.end(), partitions.begin(), partitions.end());
    return devices;
}

std::vector<std::string> holders_of(const SystemPaths& paths, const std::string& name) {
    std::vector<std::string> holders;
    collect_holders(paths, name, &holders);
    return holders;
}

std::vector<std::pair<std::string, std::string>> loop_backings(const SystemPaths& paths) {
    std::vector<std::pair<std::string, std::string>> loops;
    for (const std::string& name : sysfs::list_dir(paths.sysfs + "/class/block")) {
        // Only loop devices with a backing_file attribute are listed, as name and path pairs.
        if (name.compare(0, 4, "loop") != 0)
            continue;
        if (const auto backing =
                sysfs::read_attribute(paths.sysfs + "/class/block/" + name + "/loop/backing_file"))
            loops.emplace_back(name, *backing);
    }
    return loops;
}

std::string block_of_mount(const SystemPaths& paths, const MountEntry& mount) {
    // A real device number resolves through the dev/block/major:minor link to the device's folder,
    // whose last component is its block name; for example, 8:17 gives sdb1.
    if (mount.major > 0) {
        const std::string dir =
            sysfs::canonical(paths.sysfs + "/dev/block/" + std::to_string(mount.major) + ":" +
                             std::to_string(mount.minor));
        if (!dir.empty())
            return sysfs::basename(dir);
    }
    // A FUSE mount on a block device (ntfs-3g) carries anonymous numbers, and its source names
    // the device; any other FUSE file system may name whatever it likes there.
    if (mount.fs_type != "fuseblk")
        return {};
    const std::string prefix = paths.dev + "/";
    if (mount.source.compare(0, prefix.size(), prefix) == 0 ||
        mount.source.compare(0, 5, "/dev/") == 0) {
        // A source whose link cannot be resolved still yields its own last component.
        const std::string resolved = sysfs::canonical(mount.source);
        return sysfs::basename(resolved.empty() ? mount.source : resolved);
    }
    return {};
}

} // namespace platform::linux_backend
