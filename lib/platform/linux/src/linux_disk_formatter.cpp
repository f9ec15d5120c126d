#include "platform/linux/linux_disk_formatter.h"

#include "platform/linux/block_devices.h"
#include "platform/linux/drive_names.h"
#include "platform/linux/mountinfo.h"
#include "platform/linux/system_disk_guard.h"
#include "sysfs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

namespace platform::linux_backend {
namespace {

constexpr const char* kCompletion = "100 percent completed";
constexpr std::chrono::milliseconds kNodePollInterval{50};

struct FileSystemTools {
    const char* name; // as requested, compared without regard to case
    std::vector<std::string> mkfs;
    // The label goes in as the option's own argument, so a label that starts with "-" is
    // still a label (the labelling tools would read it as an option).
    const char* label_option;
    std::size_t max_label_characters;
    const char* kernel_type;
    const char* fuse_program; // nullptr: no FUSE driver
    const char* mbr_type;
};

const std::vector<FileSystemTools>& file_system_tools() {
    static const std::vector<FileSystemTools> tools = {
        {"exFAT", {"mkfs.exfat"}, "-L", 11, "exfat", "mount.exfat-fuse", "7"},
        {"NTFS", {"mkfs.ntfs", "--quick"}, "-L", 128, "ntfs3", "ntfs-3g", "7"},
        {"FAT32", {"mkfs.vfat", "-F", "32"}, "-n", 11, "vfat", nullptr, "c"},
        {"FAT", {"mkfs.vfat"}, "-n", 11, "vfat", nullptr, "c"},
    };
    return tools;
}

// Windows' basic data partition, so the volume also mounts on Windows.
constexpr const char* kGptBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

std::string trimmed_lower(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

// Control characters (line breaks among them) never reach a tool.
std::string printable(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (!std::iscntrl(static_cast<unsigned char>(c)))
            out.push_back(c);
    }
    return out;
}

std::size_t utf8_characters(const std::string& s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

const FileSystemTools* find_tools(const std::string& file_system) {
    for (const FileSystemTools& t : file_system_tools()) {
        if (trimmed_lower(t.name) == trimmed_lower(file_system))
            return &t;
    }
    return nullptr;
}

// What the run did, step by step, for the log.
class Transcript {
public:
    void add(const ProcessRequest& request, const ProcessResult& result) {
        text_ += "$";
        for (const std::string& arg : request.argv)
            text_ += " " + arg;
        text_ += "\n";
        append_output(result.standard_output);
        append_output(result.standard_error);
        text_ += "(" + result.describe() + ")\n";
    }
    void note(const std::string& line) { text_ += line + "\n"; }
    const std::string& text() const { return text_; }

private:
    void append_output(const std::string& out) {
        if (out.empty())
            return;
        text_ += out;
        if (out.back() != '\n')
            text_ += "\n";
    }
    std::string text_;
};

// The caller judges a run by "100" in the text; a failed run must never read as completed,
// whatever numbers the tools printed.
std::string without_completion_marker(std::string text) {
    for (std::size_t pos = text.find("100"); pos != std::string::npos;
         pos = text.find("100", pos + 4))
        text.replace(pos, 3, "1 00");
    return text;
}

} // namespace

LinuxDiskFormatter::LinuxDiskFormatter(SystemPaths paths, std::shared_ptr<ProcessRunner> runner,
                                       FormatterSettings settings)
    : paths_(std::move(paths)), runner_(std::move(runner)), settings_(std::move(settings)) {}

FormatOutcome LinuxDiskFormatter::format(const FormatRequest& request) {
    const std::string disk = disk_block_name(request.disk_number);
    if (disk.empty()) {
        FormatOutcome outcome;
        outcome.format_output = without_completion_marker(
            "Format failed: there is no disk " + std::to_string(request.disk_number) + ".\n");
        return outcome;
    }
    return format_block(disk, request);
}

FormatOutcome LinuxDiskFormatter::format_block(const std::string& disk,
                                               const FormatRequest& request) {
    FormatOutcome outcome;
    Transcript transcript;
    auto fail = [&](const std::string& reason) {
        outcome.format_output =
            without_completion_marker(transcript.text() + "Format failed: " + reason + "\n");
        return outcome;
    };
    auto run = [&](ProcessRequest req) {
        const ProcessResult result = runner_->run(req);
        transcript.add(req, result);
        return result;
    };
    auto tool = [&](std::vector<std::string> argv, std::string input = {},
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
        ProcessRequest req;
        req.argv = std::move(argv);
        req.standard_input = std::move(input);
        req.timeout = timeout.count() > 0 ? timeout : settings_.tool_timeout;
        return req;
    };

    const std::string table = trimmed_lower(request.partition_type);
    if (table != "gpt" && table != "mbr")
        return fail("unknown partition table type \"" + printable(request.partition_type) +
                    "\" (gpt or mbr).");
    const FileSystemTools* fs = find_tools(request.file_system);
    if (fs == nullptr)
        return fail("unsupported file system \"" + printable(request.file_system) +
                    "\" (exFAT, NTFS, FAT32 or FAT).");

    const auto devices = disk_and_partitions(paths_, disk);
    if (!devices)
        return fail(disk + " is not a disk.");
    const std::string system_use = system_use_of_disk(paths_, disk);
    if (!system_use.empty())
        return fail("refused: " + disk + " holds the running system (" + system_use + ").");
    for (const BlockDevice& device : *devices) {
        const std::vector<std::string> holders = holders_of(paths_, device.name);
        if (!holders.empty())
            return fail("refused: " + device.name + " is in use by " + holders.front() + ".");
    }
    if (devices->front().read_only)
        return fail(disk + " is read-only.");

    // Without the rights the tools would fail one by one with bare errors, possibly after the
    // disk's volumes were unmounted.
    if (!settings_.has_admin_rights())
        return fail("formatting needs root: sfdisk, partx, mkfs and mount need administrator "
                    "rights (CAP_SYS_ADMIN), which this process lacks. Run the format step as "
                    "root (sudo kvlmp run ...); the other steps run as a member of the group "
                    "kvlmp.");

    const std::string disk_node = paths_.dev + "/" + disk;

    // Volumes of the disk go away with it; nested mounts first.
    const std::vector<MountEntry> mounts = read_mountinfo(paths_.mountinfo);
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        const std::string block = block_of_mount(paths_, *it);
        const bool ours = std::any_of(devices->begin(), devices->end(),
                                      [&](const BlockDevice& d) { return d.name == block; });
        if (ours && !run(tool({"umount", it->mount_point})).succeeded())
            return fail("cannot unmount " + it->mount_point + ".");
    }

    const std::string script = table == "gpt"
                                   ? std::string("label: gpt\ntype=") + kGptBasicData + "\n"
                                   : std::string("label: dos\ntype=") + fs->mbr_type + "\n";
    if (!run(tool({"sfdisk", "--wipe", "always", "--wipe-partitions", "always", "--no-reread",
                   "--no-tell-kernel", disk_node},
                  script))
             .succeeded())
        return fail("partitioning " + disk_node + " failed.");
    if (!run(tool({"partx", "-u", disk_node})).succeeded())
        return fail("the kernel did not take the new partition table of " + disk_node + ".");

    const std::string partition = partition_block_name(disk, 1);
    const std::string partition_node = paths_.dev + "/" + partition;
    const auto give_up = std::chrono::steady_clock::now() + settings_.partition_node_timeout;
    while (!(sysfs::exists(partition_node) &&
             sysfs::exists(paths_.sysfs + "/class/block/" + partition))) {
        if (std::chrono::steady_clock::now() >= give_up)
            return fail(partition_node + " did not appear.");
        std::this_thread::sleep_for(kNodePollInterval);
    }

    // The label is made with the file system. One the file system cannot hold leaves the
    // volume unlabelled and does not fail the format, as a failing label step never does.
    const std::string label = printable(request.label);
    std::vector<std::string> mkfs = fs->mkfs;
    if (label.empty()) {
        outcome.label_output = "No label given.\n";
    } else if (utf8_characters(label) > fs->max_label_characters) {
        outcome.label_output =
            "The label \"" + label + "\" is longer than " + std::string(fs->name) + " allows (" +
            std::to_string(fs->max_label_characters) + " characters); the volume has no label.\n";
    } else {
        mkfs.push_back(fs->label_option);
        mkfs.push_back(label);
        outcome.label_output = "Label \"" + label + "\" set.\n";
    }
    mkfs.push_back(partition_node);
    if (!run(tool(mkfs, {}, settings_.mkfs_timeout)).succeeded())
        return fail("making the " + std::string(fs->name) + " file system failed.");

    const std::string mount_point = settings_.mount_base + "/" + partition;
    std::error_code ec;
    std::filesystem::create_directories(mount_point, ec);
    if (ec)
        return fail("cannot create " + mount_point + ": " + ec.message() + ".");
    bool mounted =
        run(tool({"mount", "-t", fs->kernel_type, partition_node, mount_point})).succeeded();
    if (!mounted && fs->fuse_program != nullptr) {
        transcript.note("The kernel has no usable " + std::string(fs->kernel_type) +
                        " driver; trying " + fs->fuse_program + ".");
        mounted = run(tool({fs->fuse_program, partition_node, mount_point})).succeeded();
    }
    if (!mounted)
        return fail("mounting " + partition_node + " at " + mount_point + " failed.");

    outcome.format_output = transcript.text() + kCompletion + ": " + partition_node +
                            " formatted as " + fs->name + " and mounted at " + mount_point + ".\n";
    return outcome;
}

} // namespace platform::linux_backend
