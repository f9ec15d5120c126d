/*
 * Watches a uevent source on a background thread and hands block-device notices to a callback. The
 * first register_classes opens the source through the injected opener, makes an eventfd for
 * stopping, and starts run(). run() polls both descriptors, drains every queued datagram, and
 * sends each one through parse_kernel_uevent and notice_for_uevent in deliver(). The class mask
 * filters what reaches the callback. stop() signals the eventfd, joins the reader and releases the
 * source; it runs when the mask drops to zero outside the reader, and on destruction. mutex_
 * guards the registration state, and a separate callback_mutex_ guards only the callback.
 */
#include "platform/linux/uevent_notifier.h"

#include "platform/device_io.h"
#include "platform/linux/linux_errors.h"
#include "platform/linux/uevent.h"
#include "sysfs.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::linux_backend {
namespace {

constexpr std::uint32_t kAllClasses = kNotifyDisk | kNotifyCdRom | kNotifyVolume;
constexpr unsigned kKernelGroup = 1;
// Each receive offers a 16 KiB buffer, and a longer datagram is discarded as truncated.
constexpr std::size_t kMaxMessage = std::size_t{16} * 1024;

// Owns the bound socket descriptor and closes it on destruction.
class NetlinkUeventSource final : public UeventSource {
public:
    explicit NetlinkUeventSource(int fd) : fd_(fd) {}
    ~NetlinkUeventSource() override { ::close(fd_); }

    int fd() const override { return fd_; }

    // Returns true while the caller should keep reading: after a datagram, after an empty message
    // for one that was dropped, or after ENOBUFS. It returns false once the non-blocking read
    // finds nothing queued, or on any other error, which ends run()'s inner loop.
    bool receive(std::vector<std::uint8_t>* message) override {
        // The buffer is grown to full capacity before each read and shrunk to the byte count
        // afterwards.
        message->assign(kMaxMessage, 0);
        sockaddr_nl sender;
        std::memset(&sender, 0, sizeof sender);
        iovec iov{message->data(), message->size()};
        msghdr msg;
        std::memset(&msg, 0, sizeof msg);
        msg.msg_name = &sender;
        msg.msg_namelen = sizeof sender;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t n;
        do {
            n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            message->clear();
            // ENOBUFS: the socket overran and lost messages; later ones still come.
            return errno == ENOBUFS;
        }
        // Only the kernel (port id 0) speaks for devices; anything else is dropped.
        if (sender.nl_pid != 0 || (msg.msg_flags & MSG_TRUNC) != 0)
            n = 0;
        // Foreign or truncated datagrams come back as empty messages, which run() skips.
        message->resize(static_cast<std::size_t>(n));
        return true;
    }

private:
    int fd_;
};

} // namespace

// Opens a non-blocking, close-on-exec kobject-uevent netlink socket bound to group kKernelGroup.
// If bind fails, errno is saved before close can change it, and the descriptor is closed.
std::uint32_t open_netlink_uevent_source(std::unique_ptr<UeventSource>* source) {
    const int fd =
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return system_error_from_errno(errno);
    sockaddr_nl addr;
    std::memset(&addr, 0, sizeof addr);
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = kKernelGroup;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        return system_error_from_errno(err);
    }
    *source = std::make_unique<NetlinkUeventSource>(fd);
    return error::kSuccess;
}

UeventNotifier::UeventNotifier(const std::string& sysfs_root, UeventSourceOpener opener)
    : opener_(std::move(opener)) {
    // When canonicalising yields nothing, the root is kept as given.
    sysfs_root_ = sysfs::canonical(sysfs_root);
    if (sysfs_root_.empty())
        sysfs_root_ = sysfs_root;
}

// Holding mutex_ keeps the register and unregister calls out while the reader is joined.
UeventNotifier::~UeventNotifier() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop();
}

void UeventNotifier::set_callback(Callback callback) {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    callback_ = std::move(callback);
}

std::uint32_t UeventNotifier::register_classes(std::uint32_t mask) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first registration opens anything; later ones just widen the mask. If the eventfd
    // cannot be made, the opened source is dropped with the local pointer and no thread starts.
    if (!source_) {
        std::unique_ptr<UeventSource> source;
        const std::uint32_t err = opener_(&source);
        if (err != error::kSuccess)
            return err;
        const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_fd < 0)
            return system_error_from_errno(errno);
        source_ = std::move(source);
        stop_fd_ = stop_fd;
        // The reader gets the raw source pointer and eventfd by value; stop() joins it before
        // closing or resetting either one.
        reader_ = std::thread(&UeventNotifier::run, this, source_.get(), stop_fd_);
    }
    // Mask bits other than disk, CD-ROM and volume are ignored.
    mask_ |= mask & kAllClasses;
    return error::kSuccess;
}

std::uint32_t UeventNotifier::unregister_classes(std::uint32_t mask) {
    std::lock_guard<std::mutex> lock(mutex_);
    mask_ &= ~mask;
    // From inside the callback the reader cannot join itself; the mask silences it instead.
    if (mask_ == 0 && std::this_thread::get_id() != reader_.get_id())
        stop();
    return error::kSuccess;
}

// Caller holds mutex_, which the reader never takes, so joining it cannot deadlock.
void UeventNotifier::stop() {
    if (!source_)
        return;
    const std::uint64_t one = 1;
    // The write is retried only on EINTR; a single nonzero count makes the eventfd readable and
    // wakes poll.
    while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (reader_.joinable())
        reader_.join();
    ::close(stop_fd_);
    stop_fd_ = -1;
    // Resetting source_ lets a later register_classes open a fresh source and start a new reader.
    source_.reset();
}

void UeventNotifier::run(UeventSource* source, int stop_fd) {
    std::vector<std::uint8_t> message;
    for (;;) {
        pollfd fds[2] = {{stop_fd, POLLIN, 0}, {source->fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Any event on the stop eventfd ends the thread, even when uevents are still pending.
        if (fds[0].revents != 0)
            return;
        if ((fds[1].revents & (POLLERR | POLLNVAL)) != 0)
            return;
        // Reads until receive reports false, so one wake-up empties the whole queue before the
        // next poll.
        while (source->receive(&message)) {
            if (!message.empty())
                deliver(message);
        }
    }
}

void UeventNotifier::deliver(const std::vector<std::uint8_t>& message) {
    const auto event = parse_kernel_uevent(message.data(), message.size());
    if (!event)
        return;
    const auto notice = notice_for_uevent(*event, sysfs_root_);
    // Events outside the registered mask are dropped only after they have been parsed.
    if (!notice || (notice->device_class & mask_) == 0)
        return;
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(callback_mutex_);
        // The callback is copied under its lock and called outside it, so a callback may call
        // set_callback without deadlocking.
        callback = callback_;
    }
    if (callback)
        callback(*notice);
}

} // namespace platform::linux_backend
