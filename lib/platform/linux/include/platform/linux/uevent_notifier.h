#pragma once
// Device notices from the kernel's uevent netlink socket (no udev daemon needed).
//
// The first registration opens the source and starts a reader thread; the callback runs on that
// thread, so a Qt user queues each notice onto its own thread. When the last class is
// unregistered the thread is stopped (through an eventfd) and joined, and the source closed.
// Unregistering from inside the callback only silences the reader; the notifier must not be
// destroyed from inside its callback.

#include "platform/device_notifier.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::linux_backend {

// Where uevent messages come from.
class UeventSource {
public:
    virtual ~UeventSource() = default;
    // A descriptor that polls readable when a message may be waiting.
    virtual int fd() const = 0;
    // Reads one waiting message into `message`. Returns false when nothing is waiting (or the
    // source failed); a message that did not come from the kernel is returned empty.
    virtual bool receive(std::vector<std::uint8_t>* message) = 0;
};

// Opens a source; returns 0 or the system error.
using UeventSourceOpener = std::function<std::uint32_t(std::unique_ptr<UeventSource>*)>;

// The kernel's NETLINK_KOBJECT_UEVENT multicast group; messages from anyone but the kernel
// are dropped.
std::uint32_t open_netlink_uevent_source(std::unique_ptr<UeventSource>* source);

class UeventNotifier final : public DeviceNotifier {
public:
    UeventNotifier(const std::string& sysfs_root, UeventSourceOpener opener);
    ~UeventNotifier() override;

    void set_callback(Callback callback) override;
    // One socket serves every class: the result is 0, or the error of opening it.
    std::uint32_t register_classes(std::uint32_t mask) override;
    std::uint32_t unregister_classes(std::uint32_t mask) override;

private:
    void run(UeventSource* source, int stop_fd);
    void deliver(const std::vector<std::uint8_t>& message);
    void stop();

    std::string sysfs_root_;
    UeventSourceOpener opener_;
    std::atomic<std::uint32_t> mask_{0};
    std::mutex callback_mutex_;
    Callback callback_;
    std::mutex mutex_; // guards the reader's lifetime: source, stop descriptor, thread
    std::unique_ptr<UeventSource> source_;
    int stop_fd_ = -1;
    std::thread reader_;
};

} // namespace platform::linux_backend
