#include "platform/linux/linux_disk_formatter.h"

#include "platform/linux/block_devices.h"
#include "platform/linux/disk_guard.h"
#include "platform/linux/disk_identity.h"
#include "platform/linux/drive_names.h"
#include "platform/linux/mountinfo.h"
#include "platform/stop.h"
#include "sysfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace platform::linux_backend {
namespace {

constexpr const char* kCompletion = "100 percent completed";
constexpr const char* kMountOptions = "nosuid,nodev,noexec";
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

// Holds the disk open for the run. Opening it exclusively first proves that nothing claims it
// (a mounted partition, a stacked device); the descriptor kept is not exclusive, because the
// tools claim the disk and its partitions themselves.
class OpenDisk {
public:
    explicit OpenDisk(const std::string& node) {
        const int probe = ::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (probe < 0) {
            error_ = node + " is in use (" + std::strerror(errno) + ")";
            return;
        }
        fd_ = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
        const int saved = errno;
        ::close(probe);
        if (fd_ < 0)
            error_ = "cannot open " + node + " (" + std::strerror(saved) + ")";
    }
    ~OpenDisk() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenDisk(const OpenDisk&) = delete;
    OpenDisk& operator=(const OpenDisk&) = delete;
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

// Volumes are mounted only below a folder that no one but the file's owner (root, in
// production) can change, so no one can slip a link in between creating the mount point and
// mounting on it.
std::string unsafe_mount_base(const std::string& base) {
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (ec)
        return "cannot create " + base + ": " + ec.message();
    for (std::filesystem::path dir = base; !dir.empty(); dir = dir.parent_path()) {
        struct stat st;
        if (::lstat(dir.c_str(), &st) != 0)
            return "cannot examine " + dir.string() + ": " + std::strerror(errno);
        if (!S_ISDIR(st.st_mode))
            return dir.string() + " is not a folder";
        const bool sticky_shared = (st.st_mode & S_ISVTX) != 0 && dir != base;
        if (st.st_uid != 0 && st.st_uid != ::geteuid())
            return dir.string() + " belongs to another user";
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_shared)
            return dir.string() + " can be changed by other users";
        if (dir == dir.root_path())
            break;
    }
    return {};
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
    auto run = [&](const ProcessRequest& req) {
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
    // Without the rights the tools would fail one by one with bare errors, possibly after our own
    // volume of the disk was unmounted.
    if (!settings_.has_admin_rights())
        return fail("formatting needs root: sfdisk, partx, mkfs and mount need administrator "
                    "rights (CAP_SYS_ADMIN), which this process lacks. Run the format step as "
                    "root (sudo kvlmp run ...); the other steps run as a member of the group "
                    "kvlmp.");
    // A volume this tool mounted on the identified device earlier (a format without preload
    // leaves it mounted) is ours to release; every other mount refuses the disk below.
    if (identity_mismatch(paths_, disk, request.device).empty()) {
        const std::string problem = release_block(disk);
        if (!problem.empty())
            return fail("refused: " + problem);
    }
    const std::string refusal = refusal_of_disk(paths_, *runner_, disk, settings_.guard);
    if (!refusal.empty())
        return fail("refused: " + refusal + ".");
    if (devices->front().read_only)
        return fail(disk + " is read-only.");
    const std::string mount_base_problem = unsafe_mount_base(settings_.mount_base);
    if (!mount_base_problem.empty())
        return fail("refused: " + mount_base_problem + ".");

    // Right before the first destructive call: the disk is the device the job identified.
    // From here on an open descriptor holds the disk, so its name cannot pass to another
    // device while the run lasts; before each tool the diskseq is checked again.
    const std::string disk_node = paths_.dev + "/" + disk;
    std::string changed = identity_mismatch(paths_, disk, request.device);
    if (!changed.empty())
        return fail(changed + "; nothing was touched.");
    OpenDisk held(disk_node);
    if (!held.error().empty())
        return fail("refused: " + held.error() + ".");
    changed = identity_mismatch(paths_, disk, request.device);
    if (!changed.empty())
        return fail(changed + "; nothing was touched.");
    const auto still_the_device = [&]() {
        changed = platform::stop_requested() ? std::string("stopped")
                                             : identity_mismatch(paths_, disk, request.device);
        return changed.empty();
    };
    if (!still_the_device())
        return fail(changed + "; nothing was touched.");

    // sfdisk's own in-use check stays on: it re-reads the table and refuses a busy disk.
    const std::string script = table == "gpt"
                                   ? std::string("label: gpt\ntype=") + kGptBasicData + "\n"
                                   : std::string("label: dos\ntype=") + fs->mbr_type + "\n";
    if (!run(tool({"sfdisk", "--wipe", "always", "--wipe-partitions", "always", disk_node}, script))
             .succeeded())
        return fail("partitioning " + disk_node + " failed.");
    if (!still_the_device())
        return fail(changed + ".");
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
        mkfs.emplace_back(fs->label_option);
        mkfs.push_back(label);
        outcome.label_output = "Label \"" + label + "\" set.\n";
    }
    mkfs.push_back(partition_node);
    if (!still_the_device())
        return fail(changed + ".");
    if (!run(tool(mkfs, {}, settings_.mkfs_timeout)).succeeded())
        return fail("making the " + std::string(fs->name) + " file system failed.");

    const std::string mount_point = settings_.mount_base + "/" + partition;
    std::error_code ec;
    std::filesystem::create_directories(mount_point, ec);
    if (ec)
        return fail("cannot create " + mount_point + ": " + ec.message() + ".");
    if (!still_the_device())
        return fail(changed + ".");
    // Claimed before it is mounted: from the mount on, a start-up clean-up in another process
    // knows the volume is this job's.
    std::string unclaimed;
    if (!claims_.claim(mount_point, &unclaimed))
        return fail(unclaimed + ".");
    // Nothing on a production volume runs or acts as a device on this machine.
    bool mounted = run(tool({"mount", "-t", fs->kernel_type, "-o", kMountOptions, partition_node,
                             mount_point}))
                       .succeeded();
    if (!mounted && fs->fuse_program != nullptr) {
        transcript.note("The kernel has no usable " + std::string(fs->kernel_type) +
                        " driver; trying " + fs->fuse_program + ".");
        mounted = run(tool({fs->fuse_program, "-o", kMountOptions, partition_node, mount_point}))
                      .succeeded();
    }
    if (!mounted) {
        claims_.release(mount_point);
        return fail("mounting " + partition_node + " at " + mount_point + " failed.");
    }

    outcome.format_output = transcript.text() + kCompletion + ": " + partition_node +
                            " formatted as " + fs->name + " and mounted at " + mount_point + ".\n";
    return outcome;
}

namespace {

constexpr std::chrono::milliseconds kUnmountTimeout{30000};

bool below(const std::string& path, const std::string& base) {
    return path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
           path[base.size()] == '/';
}

} // namespace

std::string LinuxDiskFormatter::release(int disk_number) {
    const std::string disk = disk_block_name(disk_number);
    return disk.empty() ? std::string() : release_block(disk);
}

std::string LinuxDiskFormatter::release_block(const std::string& disk) {
    std::vector<std::string> members;
    if (const auto devices = disk_and_partitions(paths_, disk)) {
        for (const BlockDevice& d : *devices)
            members.push_back(d.name);
    }
    const auto mounts = read_mountinfo(paths_.mountinfo);
    if (!mounts)
        return "cannot read the mount table " + paths_.mountinfo + ".\n";
    std::string problems;
    for (auto it = mounts->rbegin(); it != mounts->rend(); ++it) {
        if (!below(it->mount_point, settings_.mount_base))
            continue;
        const std::string block = block_of_mount(paths_, *it);
        if (std::find(members.begin(), members.end(), block) == members.end())
            continue;
        problems += unmount(it->mount_point);
    }
    return problems;
}

std::string LinuxDiskFormatter::release_stale() {
    const auto mounts = read_mountinfo(paths_.mountinfo);
    if (!mounts)
        return "cannot read the mount table " + paths_.mountinfo + ".\n";
    std::string problems;
    for (auto it = mounts->rbegin(); it != mounts->rend(); ++it) {
        if (below(it->mount_point, settings_.mount_base) && !MountClaims::held(it->mount_point))
            problems += unmount(it->mount_point);
    }
    return problems;
}

std::string LinuxDiskFormatter::unmount(const std::string& mount_point) {
    // The volume's data reaches the disk before it goes; a failed sync keeps it mounted.
    const int fd = ::open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        const bool synced = ::syncfs(fd) == 0;
        const int err = errno;
        ::close(fd);
        if (!synced)
            return "syncing " + mount_point + " failed (" + std::strerror(err) + ").\n";
    }
    ProcessRequest request;
    request.argv = {"umount", mount_point};
    // A stop must not leave the volume mounted: the release runs after it, bounded on its own.
    request.timeout = std::min(settings_.tool_timeout, kUnmountTimeout);
    request.outlasts_stop = true;
    const ProcessResult result = runner_->run(request);
    if (!result.succeeded())
        return "unmounting " + mount_point + " failed (" + result.describe() + ").\n";
    claims_.release(mount_point);
    std::error_code ec;
    std::filesystem::remove(mount_point, ec); // an empty folder; anything else stays
    return {};
}

} // namespace platform::linux_backend
