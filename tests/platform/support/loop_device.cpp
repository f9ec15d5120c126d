/*
 * Sets up a scratch block device, or says why it cannot. The constructor checks for root and
 * /dev/loop-control, makes a temporary folder holding a sized image, and attaches the image with
 * losetup. Any failed step leaves the name empty and sets a skip reason. The destructor unmounts
 * whatever was mounted from the device, detaches it and removes the folder.
 */
#include "loop_device.h"

#include "platform/linux/mountinfo.h"
#include "platform/linux/process_runner.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace platform_tests {
namespace {

using platform::linux_backend::ProcessRequest;
using platform::linux_backend::ProcessResult;

// Each call builds a real process runner, and the 60-second timeout bounds a hung losetup or
// umount.
ProcessResult run(std::vector<std::string> argv) {
    ProcessRequest request;
    request.argv = std::move(argv);
    request.timeout = std::chrono::seconds(60);
    return platform::linux_backend::make_process_runner()->run(request);
}

} // namespace

LoopDevice::LoopDevice(unsigned size_mib) {
    if (::geteuid() != 0) {
        skip_reason_ = "needs root for a loop device";
        return;
    }
    if (!std::filesystem::exists("/dev/loop-control")) {
        skip_reason_ = "no loop devices on this machine (/dev/loop-control is missing)";
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kvl-loop-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        skip_reason_ = "cannot create a scratch folder";
        return;
    }
    dir_ = pattern;
    const std::string image = dir_ + "/disk.img";
    // The comma expression creates the empty file before resize_file extends it to size_mib << 20
    // bytes, so a size of 64 gives 67108864.
    std::filesystem::resize_file((std::ofstream(image), image),
                                 static_cast<std::uintmax_t>(size_mib) << 20);
    const ProcessResult attached = run({"losetup", "--find", "--show", image});
    if (!attached.succeeded()) {
        skip_reason_ = "losetup could not attach a loop device: " + attached.standard_error;
        return;
    }
    // losetup --show prints the attached node and a newline, so the text before the newline, e.g.
    // /dev/loop3, yields the name loop3.
    name_ = std::filesystem::path(
                attached.standard_output.substr(0, attached.standard_output.find('\n')))
                .filename()
                .string();
}

LoopDevice::~LoopDevice() {
    if (!name_.empty()) {
        const std::string prefix = "/dev/" + name_;
        const auto mounts = platform::linux_backend::read_mountinfo("/proc/self/mountinfo")
                                .value_or(std::vector<platform::linux_backend::MountEntry>{});
        // Walking the table backwards unmounts later mounts first. The prefix test also matches
        // partitions such as /dev/loop3p1.
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
            if (it->source.compare(0, prefix.size(), prefix) == 0)
                run({"umount", it->mount_point});
        }
        run({"losetup", "--detach", prefix});
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

} // namespace platform_tests
