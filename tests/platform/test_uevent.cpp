/*
 * Tests the parser for kernel uevent netlink messages, the mapping from block events to
 * DeviceNotice values, and UeventNotifier, which delivers notices from its own thread. Each
 * message is a header "action@devpath" followed by NUL-terminated KEY=VALUE fields, copied byte
 * for byte into a vector. The notifier tests swap the netlink source for one end of a socket pair,
 * so the test writes messages the way the kernel would. The last test opens the real netlink
 * source and is skipped unless it runs as root with a writable loop device uevent file.
 */
#include "platform/linux/uevent.h"
#include "platform/linux/uevent_notifier.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace platform;
using namespace platform::linux_backend;

namespace {

// Messages as the kernel sent them for a bridge plugged in and pulled out.
const char kDiskAdd[] =
    "add@/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0/block/sdb\0"
    "ACTION=add\0"
    "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0/block/"
    "sdb\0"
    "SUBSYSTEM=block\0MAJOR=8\0MINOR=16\0DEVNAME=sdb\0DEVTYPE=disk\0DISKSEQ=12\0SEQNUM=4711\0";
// A partition carries DEVTYPE=partition and lives under its disk's block folder.
const char kPartitionAdd[] =
    "add@/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0/block/sdb/"
    "sdb1\0"
    "ACTION=add\0"
    "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0/block/"
    "sdb/sdb1\0"
    "SUBSYSTEM=block\0MAJOR=8\0MINOR=17\0DEVNAME=sdb1\0DEVTYPE=partition\0PARTN=1\0SEQNUM=4712\0";
// A CD-ROM also reports DEVTYPE=disk. Its class as a CD-ROM has to come from elsewhere than
// DEVTYPE.
const char kCdRomRemove[] =
    "remove@/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:1/block/"
    "sr0\0"
    "ACTION=remove\0"
    "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:1/block/"
    "sr0\0"
    "SUBSYSTEM=block\0MAJOR=11\0MINOR=0\0DEVNAME=sr0\0DEVTYPE=disk\0SEQNUM=4800\0";
// A USB device event, not a block one, which must produce no notice.
const char kUsbAdd[] = "add@/devices/pci0000:00/0000:00:14.0/usb2/2-1\0ACTION=add\0"
                       "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb2/2-1\0SUBSYSTEM=usb\0"
                       "DEVTYPE=usb_device\0SEQNUM=4700\0";
// Loop devices have no drive path, so neither their "change" nor their "add" events may produce
// notices.
const char kLoopChange[] = "change@/devices/virtual/block/loop7\0ACTION=change\0"
                           "DEVPATH=/devices/virtual/block/loop7\0SUBSYSTEM=block\0"
                           "DEVNAME=loop7\0DEVTYPE=disk\0SEQNUM=878\0";
const char kLoopAdd[] = "add@/devices/virtual/block/loop7\0ACTION=add\0"
                        "DEVPATH=/devices/virtual/block/loop7\0SUBSYSTEM=block\0"
                        "DEVNAME=loop7\0DEVTYPE=disk\0SEQNUM=879\0";
// udev re-broadcasts with its own header; it is not the kernel speaking.
const char kLibudev[] = "libudev\0\xfe\xed\xca\xfe\0\0\0\0ACTION=add\0SUBSYSTEM=block\0";

// N counts the literal's own terminating NUL. Copying N-1 bytes keeps every embedded \0 but drops
// that extra one, so the message ends with the last field's NUL as the kernel sends it.
template <std::size_t N> std::vector<std::uint8_t> bytes(const char (&text)[N]) {
    return std::vector<std::uint8_t>(text, text + N - 1);
}

// Parses the message and then maps it with "/sys" as the sysfs root. It yields nullopt if either
// step rejects the message.
std::optional<DeviceNotice> notice_of(const std::vector<std::uint8_t>& message) {
    const auto event = parse_kernel_uevent(message.data(), message.size());
    return event ? notice_for_uevent(*event, "/sys") : std::nullopt;
}

} // namespace

// The action comes from the message, and other fields are read by key through var().
TEST(Uevent, ParsesTheKernelsMessage) {
    const auto message = bytes(kDiskAdd);
    const auto event = parse_kernel_uevent(message.data(), message.size());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->action, "add");
    EXPECT_EQ(event->var("DEVNAME"), "sdb");
    EXPECT_EQ(event->var("SEQNUM"), "4711");
    EXPECT_EQ(event->devpath.substr(0, 9), "/devices/");

    // Empty input, a libudev-headed message and a two-byte prefix with no "@" header are all
    // rejected rather than half-parsed.
    EXPECT_FALSE(parse_kernel_uevent(nullptr, 0));
    const auto udev = bytes(kLibudev);
    EXPECT_FALSE(parse_kernel_uevent(udev.data(), udev.size()));
    const std::vector<std::uint8_t> truncated(message.begin(), message.begin() + 2);
    EXPECT_FALSE(parse_kernel_uevent(truncated.data(), truncated.size()));
}

// The notice class follows the block device: whole disk gives kNotifyDisk, partition gives
// kNotifyVolume, and sr0 gives kNotifyCdRom. The interface path is the sysfs root with the devpath
// appended.
TEST(Uevent, BlockEventsBecomeNoticesOfTheirClass) {
    const auto disk = notice_of(bytes(kDiskAdd));
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->kind, NoticeKind::Arrival);
    EXPECT_EQ(disk->device_class, kNotifyDisk);
    EXPECT_EQ(disk->interface_path, "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/"
                                    "host4/target4:0:0/4:0:0:0/block/sdb");

    const auto volume = notice_of(bytes(kPartitionAdd));
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->device_class, kNotifyVolume);

    const auto cdrom = notice_of(bytes(kCdRomRemove));
    ASSERT_TRUE(cdrom);
    EXPECT_EQ(cdrom->kind, NoticeKind::Removal);
    EXPECT_EQ(cdrom->device_class, kNotifyCdRom);

    EXPECT_FALSE(notice_of(bytes(kUsbAdd)));
    EXPECT_FALSE(notice_of(bytes(kLoopChange)));
    EXPECT_FALSE(notice_of(bytes(kLoopAdd))); // a loop device has no drive path
}

// Upper-case letters in the devpath (3F980000) come out lower case in the interface path, so paths
// from any source compare equal as strings.
TEST(Uevent, InterfacePathsAreLowerCase) {
    Uevent event;
    event.action = "add";
    event.devpath = "/devices/platform/soc/3F980000.usb/usb1/1-1/1-1:1.0/host0/target0:0:0/"
                    "0:0:0:0/block/sda";
    event.vars = {{"SUBSYSTEM", "block"}, {"DEVTYPE", "disk"}, {"DEVNAME", "sda"}};
    const auto notice = notice_for_uevent(event, "/sys");
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->interface_path.find("/3f980000.usb/"), std::string::npos);
}

namespace {

// A uevent source over a socket pair: the test plays the kernel.
class PairSource : public UeventSource {
public:
    // Takes ownership of the descriptor and closes it on destruction.
    explicit PairSource(int fd) : fd_(fd) {}
    ~PairSource() override { ::close(fd_); }
    int fd() const override { return fd_; }
    // With SOCK_SEQPACKET one recv returns exactly one message. MSG_DONTWAIT makes an empty socket
    // return false instead of blocking the notifier's thread.
    bool receive(std::vector<std::uint8_t>* message) override {
        message->assign(4096, 0);
        const ssize_t n = ::recv(fd_, message->data(), message->size(), MSG_DONTWAIT);
        if (n <= 0)
            return false;
        // The 4096-byte buffer is trimmed to the received length, so the parser sees only the
        // message bytes.
        message->resize(static_cast<std::size_t>(n));
        return true;
    }

private:
    int fd_;
};

// The notifier's thread adds notices and the test thread waits for them. The mutex guards the
// vector, and the condition variable wakes the waiter on each add.
class NoticeInbox {
public:
    void add(const DeviceNotice& n) {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back(n);
        cv_.notify_all();
    }
    // Waits (generously) until `count` notices have arrived.
    std::vector<DeviceNotice> wait_for(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // After 20 seconds it returns whatever has arrived, even if fewer than count, so the
        // caller's size assertion reports a missing notice instead of the test hanging.
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return notices_.size() >= count; });
        return notices_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<DeviceNotice> notices_;
};

} // namespace

// Registering a second time, with a class already registered, reuses the open source. The opener
// runs only once and hands pair[1] to a PairSource that closes it.
TEST(UeventNotifier, DeliversRegisteredClassesFromItsThreadAndStopsCleanly) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const int kernel = pair[0];
    int opened = 0;
    UeventNotifier notifier("/sys", [&](std::unique_ptr<UeventSource>* source) {
        ++opened;
        *source = std::make_unique<PairSource>(pair[1]);
        return 0u;
    });
    NoticeInbox inbox;
    notifier.set_callback([&](const DeviceNotice& n) { inbox.add(n); });
    // register_classes returns the opener's error code, and 0 means success.
    ASSERT_EQ(notifier.register_classes(kNotifyDisk | kNotifyCdRom), 0u);
    ASSERT_EQ(notifier.register_classes(kNotifyDisk), 0u);
    EXPECT_EQ(opened, 1);

    // The volume class is not registered; udev's message and a USB event are not block notices.
    for (const auto& message : {bytes(kLibudev), bytes(kPartitionAdd), bytes(kUsbAdd),
                                bytes(kDiskAdd), bytes(kCdRomRemove)})
        ASSERT_EQ(::send(kernel, message.data(), message.size(), 0),
                  static_cast<ssize_t>(message.size()));
    // The notices arrive in the order the messages were sent.
    const auto notices = inbox.wait_for(2);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].device_class, kNotifyDisk);
    EXPECT_EQ(notices[1].device_class, kNotifyCdRom);
    EXPECT_EQ(notices[1].kind, NoticeKind::Removal);

    EXPECT_EQ(notifier.unregister_classes(kNotifyDisk | kNotifyCdRom), 0u);
    ::close(kernel);
}

// The opener's nonzero return passes unchanged to the registration's caller.
TEST(UeventNotifier, AFailingSourceIsTheRegistrationsError) {
    UeventNotifier notifier("/sys", [](std::unique_ptr<UeventSource>*) { return 5u; });
    EXPECT_EQ(notifier.register_classes(kNotifyDisk), 5u);
}

// Writing "change" to a block device's uevent file makes the kernel broadcast a change event for
// it, which needs root.
TEST(UeventNotifier, TheNetlinkSourceHearsTheKernel) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make the kernel send a uevent";
    const std::string trigger = "/sys/block/loop0/uevent";
    if (::access(trigger.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no loop device to make the kernel send a uevent";
    std::unique_ptr<UeventSource> source;
    ASSERT_EQ(open_netlink_uevent_source(&source), 0u);
    {
        std::ofstream out(trigger);
        out << "change";
    }
    // Other events may come first; wait for ours with a generous bound.
    bool heard = false;
    std::vector<std::uint8_t> message;
    // Up to 200 polls of 100 ms each bound the wait to about 20 seconds.
    for (int polls = 0; polls < 200 && !heard; ++polls) {
        pollfd fd{source->fd(), POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        // Each wakeup drains every queued message, because unrelated events may be queued ahead of
        // the loop0 one.
        while (!heard && source->receive(&message)) {
            const auto event = parse_kernel_uevent(message.data(), message.size());
            heard = event && event->action == "change" &&
                    event->devpath == "/devices/virtual/block/loop0";
        }
    }
    EXPECT_TRUE(heard);
}
