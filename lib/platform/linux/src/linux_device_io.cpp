/*
 * Implements device I/O for the bridges on Linux. open maps a path to a descriptor on an sg or
 * block node and records, under a mutex, the sysfs queue folder that later supplies adapter
 * limits. query_adapter and pass_through accept only descriptors that open recorded, and
 * pass_through hands SCSI commands to the shared transport. close forgets a descriptor before
 * closing it, and the destructor closes every descriptor still recorded.
 */
#include "platform/linux/linux_device_io.h"

#include "platform/linux/drive_names.h"
#include "platform/linux/linux_errors.h"
#include "sysfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::linux_backend {
namespace {

// The sg node of a SCSI device, from <block dir>/device/scsi_generic/sg<k> (or the older
// "scsi_generic:sg<k>" link form); empty when the device has none.
std::string sg_name_of_block(const std::string& block_dir) {
    for (const std::string& name : sysfs::list_dir(block_dir + "/device/scsi_generic")) {
        if (name.compare(0, 2, "sg") == 0)
            return name;
    }
    static const std::string kLinkPrefix = "scsi_generic:";
    for (const std::string& name : sysfs::list_dir(block_dir + "/device")) {
        if (name.compare(0, kLinkPrefix.size(), kLinkPrefix) == 0)
            return name.substr(kLinkPrefix.size());
    }
    return {};
}

// A handle value is never 0 (the seam reads values <= 0 as invalid); move descriptor 0 away.
int keep_above_zero(int fd) {
    if (fd != 0)
        return fd;
    // F_DUPFD_CLOEXEC picks the lowest free descriptor of at least 1. errno from that call
    // survives the close of descriptor 0, so a failure (-1) is still reported with its own cause.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    const int err = errno;
    ::close(fd);
    errno = err;
    return moved;
}

} // namespace

LinuxDeviceIo::LinuxDeviceIo(SystemPaths paths, std::shared_ptr<SgTransport> transport)
    : paths_(std::move(paths)), transport_(std::move(transport)) {
    // Any non-empty value except "0" turns on debug output.
    const char* debug = std::getenv(kDebugVariable);
    debug_enabled_ = debug != nullptr && *debug != '\0' && std::strcmp(debug, "0") != 0;
}

LinuxDeviceIo::~LinuxDeviceIo() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : open_)
        ::close(entry.first);
}

// Finds the queue folder through the node's device numbers. A block node looks in
// dev/block/major:minor; a character node looks in the block devices listed under its device. The
// result is empty when fstat fails or no queue exists.
std::string LinuxDeviceIo::queue_dir_of_node(int fd) const {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return {};
    const std::string numbers =
        std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (S_ISBLK(st.st_mode)) {
        const std::string dir = paths_.sysfs + "/dev/block/" + numbers;
        if (sysfs::exists(dir + "/queue"))
            return dir + "/queue";
        // A partition shares its disk's queue.
        if (sysfs::exists(dir + "/../queue"))
            return dir + "/../queue";
        return {};
    }
    if (S_ISCHR(st.st_mode)) {
        const std::string device = paths_.sysfs + "/dev/char/" + numbers + "/device/block";
        for (const std::string& block : sysfs::list_dir(device)) {
            const std::string queue = sysfs::join(sysfs::join(device, block), "queue");
            if (sysfs::exists(queue))
                return queue;
        }
    }
    return {};
}

std::uint32_t LinuxDeviceIo::open(const std::string& path, os_handle* handle) {
    *handle = kInvalidHandle;
    std::string node;
    std::string queue_dir;
    int flags = O_RDWR | O_CLOEXEC;
    // An absolute path is opened as given, without blocking. Any other path must be a device path
    // naming an existing block device, whose queue folder is then taken directly.
    if (!path.empty() && path[0] == '/') {
        node = path;
        flags |= O_NONBLOCK;
    } else {
        const auto block = block_name_for_device_path(path);
        if (!block)
            return error::kFileNotFound;
        const std::string block_dir = paths_.sysfs + "/class/block/" + *block;
        if (!sysfs::exists(block_dir))
            return error::kFileNotFound;
        queue_dir = block_dir + "/queue";
        const std::string sg = sg_name_of_block(block_dir);
        if (!sg.empty()) {
            node = paths_.dev + "/" + sg;
        } else {
            // Without the sg driver: the block node, which also opens without a medium.
            node = paths_.dev + "/" + *block;
            flags |= O_NONBLOCK;
        }
    }

    // keep_above_zero closes a descriptor 0 it cannot move, so a negative result here means no
    // descriptor stayed open.
    const int fd = keep_above_zero(::open(node.c_str(), flags));
    if (fd < 0)
        return system_error_from_errno(errno);
    if (queue_dir.empty())
        queue_dir = queue_dir_of_node(fd);

    std::lock_guard<std::mutex> lock(mutex_);
    // The descriptor itself is the handle; its entry in open_ is what makes it valid for the other
    // methods.
    open_[fd] = OpenNode{queue_dir};
    *handle = fd;
    return error::kSuccess;
}

bool LinuxDeviceIo::close(os_handle handle) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Unknown handles are refused without calling close, so a stray value never closes a
        // descriptor this object did not open.
        if (open_.erase(handle) == 0)
            return false;
    }
    // Linux releases the descriptor even when close reports EINTR.
    return ::close(handle) == 0 || errno == EINTR;
}

// Copies the entry under the lock so the caller can use it after the lock is released.
bool LinuxDeviceIo::lookup(os_handle handle, OpenNode* node) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = open_.find(handle);
    if (it == open_.end())
        return false;
    *node = it->second;
    return true;
}

std::uint32_t LinuxDeviceIo::query_adapter(os_handle handle, AdapterProperties* props) {
    OpenNode node;
    if (!lookup(handle, &node))
        return error::kInvalidHandle;
    AdapterProperties result;
    result.srb_type = 0; // SCSI request block
    if (!node.queue_dir.empty()) {
        const auto alignment = sysfs::read_number(node.queue_dir + "/dma_alignment");
        const auto max_kb = sysfs::read_number(node.queue_dir + "/max_hw_sectors_kb");
        // A queue folder whose limits cannot be read fails the query. With no queue folder, only
        // srb_type is set on a default AdapterProperties.
        if (!alignment || !max_kb || *alignment < 0 || *max_kb < 0)
            return error::kFileNotFound;
        // The transport aligns buffers to at most 8 bytes; the kernel bounces anything less
        // aligned than the queue wants (USB storage asks for 512), so 7 is enough here.
        result.alignment_mask = *alignment >= 7 ? 7u : static_cast<std::uint32_t>(*alignment);
        // max_hw_sectors_kb is in KiB, so 512 gives 524288 bytes. Anything above 0xFFFFFFFF is
        // clamped to that value.
        const long long bytes = *max_kb * 1024;
        result.max_transfer_bytes =
            bytes > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
    }
    *props = result;
    return error::kSuccess;
}

PassThroughResult LinuxDeviceIo::pass_through(os_handle handle, const PassThroughRequest& req) {
    OpenNode node;
    if (!lookup(handle, &node)) {
        PassThroughResult r;
        r.system_error = error::kInvalidHandle;
        return r;
    }
    // The sense buffer on this stack frame is handed to the transport and then to
    // to_pass_through_result together with its result.
    std::uint8_t sense[kSenseLength] = {};
    SgCommand command;
    command.cdb = req.cdb;
    command.cdb_length = req.cdb_length;
    command.direction = req.direction;
    command.data = req.data;
    command.length = req.length;
    command.timeout_ms = timeout_ms_from_seconds(req.timeout_s);
    command.sense = sense;
    return to_pass_through_result(transport_->execute(handle, command), sense);
}

std::string LinuxDeviceIo::error_text(std::uint32_t code) {
    return system_error_text(code);
}

// Each line is written and flushed to stderr at once rather than held in a buffer.
void LinuxDeviceIo::debug_output(const std::string& line) {
    if (!debug_enabled_)
        return;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace platform::linux_backend
