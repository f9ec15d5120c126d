#pragma once
// An open handle on one device path plus what the transport learns about the adapter behind it.
// A plain value: copies refer to the same open handle, they do not open it again.

#include "platform/device_io.h"

#include <cstdint>
#include <memory>
#include <string>

class dHandle_p;

class dHandle {
public:
    dHandle();
    dHandle(const dHandle& other);
    dHandle& operator=(const dHandle& other);
    virtual ~dHandle();

    // Opens the path for reading and writing; returns 0 or the system error, leaving the handle
    // invalid on failure.
    std::uint32_t open_device(const std::string& path);
    // Returns -1 when the handle is invalid or the system refuses to close it, else 0.
    int close_device();
    bool is_invalid() const;

    platform::os_handle os_handle() const;
    // The path of the last successful open_device (kept after close, for messages).
    std::string path() const;
    std::uint8_t srb_type() const;
    std::uint32_t alignment() const;
    std::uint32_t register_base() const;
    // The largest transfer the host allows in one request; 0 = no limit known.
    std::uint32_t max_transfer_bytes() const;
    void set_adapter_properties(std::uint32_t alignment, std::uint8_t srb_type,
                                std::uint32_t max_transfer_bytes = 0);
    void set_register_base(std::uint32_t base);
    // The firmware's maximum transfer buffer as learned on this handle; 0 until learned.
    // Opening the handle again forgets it: a restarted chip may run other firmware.
    std::uint32_t max_buffer() const;
    void set_max_buffer(std::uint32_t bytes);

private:
    std::unique_ptr<dHandle_p> d;
};

// Closes a handle when the scope ends, on every way out. Closing a handle that is already
// closed (a restart closes it) does nothing.
class dHandleCloser {
public:
    explicit dHandleCloser(dHandle& handle) : handle_(handle) {}
    ~dHandleCloser() { handle_.close_device(); }
    dHandleCloser(const dHandleCloser&) = delete;
    dHandleCloser& operator=(const dHandleCloser&) = delete;

private:
    dHandle& handle_;
};
