/*
 * Keeps one device's OS handle, adapter properties and path in a private state behind a mutex, and
 * each read or write of that state happens under it. Copies lock the source and take its state but
 * get their own mutex. Opening stores the handle and path and resets the buffer size; closing
 * invalidates the handle.
 */
#include "dhandle.h"

#include "platform/services.h"

#include <mutex>

namespace {

struct HandleState {
    // Any value of zero or below is treated as no open handle.
    platform::os_handle handle = platform::kInvalidHandle;
    std::uint8_t srb_type = 0;
    std::uint32_t alignment = 0;
    std::uint32_t register_base = 0;
    std::uint32_t max_transfer_bytes = 0;
    std::uint32_t max_buffer = 0;
    std::string path;
};

} // namespace

// A record's handle is used by its job thread while the discovery thread copies the record (a
// removal notice carries a copy): the state is read and written under its own lock.
class dHandle_p {
public:
    HandleState state;
    mutable std::mutex mutex;
};

dHandle::dHandle() : d(std::make_unique<dHandle_p>()) {}

// Both copies then hold the same OS handle value; closing one leaves the other's unchanged.
dHandle::dHandle(const dHandle& other) : d(std::make_unique<dHandle_p>()) {
    std::lock_guard<std::mutex> lock(other.d->mutex);
    d->state = other.d->state;
}

dHandle& dHandle::operator=(const dHandle& other) {
    if (this != &other) {
        // scoped_lock takes both mutexes without deadlock when two threads assign in opposite
        // directions; the self check avoids locking one mutex twice.
        std::scoped_lock lock(d->mutex, other.d->mutex);
        d->state = other.d->state;
    }
    return *this;
}

dHandle::~dHandle() = default;

std::uint32_t dHandle::open_device(const std::string& path) {
    platform::os_handle h = platform::kInvalidHandle;
    // The open runs before the lock is taken, so a slow device does not stall other accessors.
    const std::uint32_t err = platform::device_io().open(path, &h);
    std::lock_guard<std::mutex> lock(d->mutex);
    if (err != 0 || h <= 0) {
        d->state.handle = platform::kInvalidHandle;
        return err != 0 ? err : platform::error::kInvalidHandle;
    }
    d->state.handle = h;
    // The buffer size is reset for the new device; the other adapter properties stay as they were
    // set.
    d->state.max_buffer = 0;
    d->state.path = path;
    return 0;
}

std::string dHandle::path() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->state.path;
}

int dHandle::close_device() {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->state.handle <= 0)
        return -1;
    // If the close fails the handle stays recorded, so close_device can be tried again.
    if (!platform::device_io().close(d->state.handle))
        return -1;
    d->state.handle = platform::kInvalidHandle;
    return 0;
}

bool dHandle::is_invalid() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->state.handle <= 0;
}
platform::os_handle dHandle::os_handle() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->state.handle;
}
std::uint8_t dHandle::srb_type() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->state.srb_type;
}
std::uint32_t dHandle::alignment() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->state.alignment;
}
std::uint32_t dHandle::register_base() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->state.register_base;
}

std::uint32_t dHandle::max_transfer_bytes() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->state.max_transfer_bytes;
}

// All three are set under one lock, so a copy sees the values of one call together.
void dHandle::set_adapter_properties(std::uint32_t alignment, std::uint8_t srb_type,
                                     std::uint32_t max_transfer_bytes) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->state.alignment = alignment;
    d->state.srb_type = srb_type;
    d->state.max_transfer_bytes = max_transfer_bytes;
}

void dHandle::set_register_base(std::uint32_t base) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->state.register_base = base;
}

std::uint32_t dHandle::max_buffer() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->state.max_buffer;
}
void dHandle::set_max_buffer(std::uint32_t bytes) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->state.max_buffer = bytes;
}
