#include "dhandle.h"

#include "platform/services.h"

class dHandle_p {
public:
    platform::os_handle handle = platform::kInvalidHandle;
    std::uint8_t srb_type = 0;
    std::uint32_t alignment = 0;
    std::uint32_t register_base = 0;
    std::uint32_t max_transfer_bytes = 0;
    std::uint32_t max_buffer = 0;
};

dHandle::dHandle() : d(std::make_unique<dHandle_p>()) {}
dHandle::dHandle(const dHandle& other) : d(std::make_unique<dHandle_p>(*other.d)) {}

dHandle& dHandle::operator=(const dHandle& other) {
    if (this != &other)
        *d = *other.d;
    return *this;
}

dHandle::~dHandle() = default;

std::uint32_t dHandle::open_device(const std::string& path) {
    platform::os_handle h = platform::kInvalidHandle;
    const std::uint32_t err = platform::device_io().open(path, &h);
    if (err != 0 || h <= 0) {
        d->handle = platform::kInvalidHandle;
        return err != 0 ? err : platform::error::kInvalidHandle;
    }
    d->handle = h;
    d->max_buffer = 0;
    return 0;
}

int dHandle::close_device() {
    if (is_invalid())
        return -1;
    if (!platform::device_io().close(d->handle))
        return -1;
    d->handle = platform::kInvalidHandle;
    return 0;
}

bool dHandle::is_invalid() const {
    return d->handle <= 0;
}
platform::os_handle dHandle::os_handle() const {
    return d->handle;
}
std::uint8_t dHandle::srb_type() const {
    return d->srb_type;
}
std::uint32_t dHandle::alignment() const {
    return d->alignment;
}
std::uint32_t dHandle::register_base() const {
    return d->register_base;
}

std::uint32_t dHandle::max_transfer_bytes() const {
    return d->max_transfer_bytes;
}

void dHandle::set_adapter_properties(std::uint32_t alignment, std::uint8_t srb_type,
                                     std::uint32_t max_transfer_bytes) {
    d->alignment = alignment;
    d->srb_type = srb_type;
    d->max_transfer_bytes = max_transfer_bytes;
}

void dHandle::set_register_base(std::uint32_t base) {
    d->register_base = base;
}

std::uint32_t dHandle::max_buffer() const {
    return d->max_buffer;
}
void dHandle::set_max_buffer(std::uint32_t bytes) {
    d->max_buffer = bytes;
}
