/*
 * Acts out a disk partitioning tool on a virtual disk. format_disk appends the tool's messages to
 * the outcome log step by step, empties the volume folder, and then sets the partition style, the
 * file system and the label on DiskState. A failing step writes its error line and returns early,
 * so the disk keeps whatever the earlier steps made. Table type and file system names match
 * regardless of case.
 */
#include "disk_format.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace sim {
namespace {

struct FileSystem {
    const char* name;
    std::size_t max_label; // characters
};

// Label limits per file system; a longer request label is refused at the end of format_disk.
constexpr FileSystem kFileSystems[] = {{"NTFS", 32}, {"exFAT", 11}, {"FAT32", 11}, {"FAT", 11}};

bool same_text(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

const FileSystem* find_file_system(const std::string& name) {
    for (const FileSystem& fs : kFileSystems)
        if (same_text(name, fs.name))
            return &fs;
    return nullptr;
}

std::string partition_style_of(const std::string& type) {
    if (same_text(type, "gpt"))
        return "GPT";
    if (same_text(type, "mbr"))
        return "MBR";
    return {};
}

// Removes what the volume held; the folder itself stays.
bool empty_folder(const std::filesystem::path& dir, std::string* error) {
    // Creating the folder first lets a missing folder count as empty. If the iterator cannot open
    // the folder, the loop does not run and the error is caught after it.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::filesystem::remove_all(entry.path(), ec);
        if (ec) {
            *error = ec.message();
            return false;
        }
    }
    if (ec)
        *error = ec.message();
    return !ec;
}

} // namespace

platform::FormatOutcome format_disk(DiskState& disk, const std::filesystem::path& volume_dir,
                                    int disk_number, const platform::FormatRequest& request) {
    platform::FormatOutcome out;
    std::string& log = out.format_output;
    log = "DiskPart (virtual)\n\nDiskPart succeeded in rescanning the disks.\n";
    log += "Disk " + std::to_string(disk_number) + " is now the selected disk.\n";
    log += "DiskPart successfully onlined the selected disk.\n";
    log += "Disk attributes cleared successfully.\n";

    const std::string style = partition_style_of(request.partition_type);
    const FileSystem* fs = find_file_system(request.file_system);
    std::string error;
    // Nothing on the disk changes until the folder is emptied, so a failed clean leaves the volume
    // and the partition style as they were.
    if (!empty_folder(volume_dir, &error)) {
        log += "Virtual Disk Service error:\nThe disk could not be cleaned: " + error + "\n";
        return out;
    }
    disk.volume.reset();
    disk.partition_style = "RAW";
    log += "DiskPart succeeded in cleaning the disk.\n";
    // An unknown table type leaves the disk cleaned: RAW, with no volume.
    if (style.empty()) {
        log += "The arguments specified for this command are not valid.\n";
        return out;
    }
    disk.partition_style = style;
    log += "DiskPart successfully converted the selected disk to " + style + " format.\n";
    log += "DiskPart succeeded in creating the specified partition.\n";
    if (!fs) {
        log += "Virtual Disk Service error:\nThe file system is not supported.\n";
        return out;
    }
    // The volume takes the name from kFileSystems, so a request for "exfat" gives "exFAT". Its
    // label starts empty.
    disk.volume = Volume{fs->name, {}, false};
    log += "  100 percent completed\n\nDiskPart successfully formatted the volume.\n";
    log += "DiskPart successfully assigned the drive letter or mount point.\n";

    // A 12-character label on exFAT (limit 11) sets label_output and leaves the volume unlabelled,
    // yet the format still counts as done.
    if (request.label.size() > fs->max_label)
        out.label_output = "Cannot change label: the volume label is too long.\n";
    else
        disk.volume->label = request.label;
    return out;
}

} // namespace sim
