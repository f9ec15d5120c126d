#pragma once
// Device I/O on Windows: CreateFileW on the device path, DeviceIoControl for the adapter query and
// the pass-through requests, FormatMessageW for error texts, OutputDebugStringW for the debugger.
//
// The seam's handles are small numbers; the system handles behind them live in a table here, so
// a 64-bit HANDLE never has to fit into the seam's 32-bit value.

#include "platform/device_io.h"
#include "platform/windows/win32_api.h"

#include <map>
#include <mutex>

namespace platform::windows_backend {

class WindowsDeviceIo final : public DeviceIo {
public:
    explicit WindowsDeviceIo(const Win32Api& api) : api_(api) {}
    ~WindowsDeviceIo() override;

    std::uint32_t open(const std::string& path, os_handle* handle) override;
    bool close(os_handle handle) override;
    std::uint32_t query_adapter(os_handle handle, AdapterProperties* props) override;
    PassThroughResult pass_through(os_handle handle, const PassThroughRequest& req) override;
    std::string error_text(std::uint32_t code) override;
    void debug_output(const std::string& line) override;

private:
    HANDLE lookup(os_handle handle);

    const Win32Api& api_;
    std::mutex mutex_;
    std::map<os_handle, HANDLE> open_;
    os_handle next_ = 1;
};

// The system's message for `code` (FormatMessageW, language-neutral, at most 256 characters),
// without the line break the system ends it with; empty when the system has none.
std::string system_message(const Win32Api& api, std::uint32_t code);

// Opens a device, volume, hub or interface path the way every caller here does: `access` rights,
// shared reading and writing, open existing. INVALID_HANDLE_VALUE on failure.
HANDLE open_device_path(const Win32Api& api, const std::string& path,
                        DWORD access = GENERIC_READ | GENERIC_WRITE);

// Closes a system handle when the scope ends.
class ScopedHandle {
public:
    ScopedHandle(const Win32Api& api, HANDLE h) : api_(api), h_(h) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void reset() {
        if (valid())
            api_.CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    const Win32Api& api_;
    HANDLE h_;
};

} // namespace platform::windows_backend
