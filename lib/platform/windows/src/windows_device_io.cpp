/*
 * Opens devices by path and keeps each system handle in a map under a small number it hands out,
 * so callers hold os_handle values rather than system handles. Adapter queries and SCSI
 * pass-through look the number up under the mutex and then act on the system handle. An unknown
 * number reports an invalid handle. Closing removes the entry, and destruction closes every handle
 * still in the map.
 */
#include "platform/windows/windows_device_io.h"

#include "platform/windows/scsi_request.h"
#include "platform/windows/wide_text.h"

#include <winioctl.h>

#include <cwctype>

namespace platform::windows_backend {

HANDLE open_device_path(const Win32Api& api, const std::string& path, DWORD access) {
    // Read and write sharing let other openers use the device for reading and writing while this
    // handle stays open.
    return api.CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
}

std::string system_message(const Win32Api& api, std::uint32_t code) {
    wchar_t buffer[256] = {};
    const DWORD n = api.FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, code, 0, buffer, 256, nullptr);
    if (n == 0)
        return {};
    // The returned count excludes the terminator, and the 255 cap keeps the copy inside the
    // buffer. Trailing whitespace, such as a closing line break, is then stripped.
    std::wstring text(buffer, n < 256 ? n : 255);
    while (!text.empty() && std::iswspace(text.back()))
        text.pop_back();
    return narrow(text);
}

WindowsDeviceIo::~WindowsDeviceIo() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : open_)
        api_.CloseHandle(entry.second);
}

std::uint32_t WindowsDeviceIo::open(const std::string& path, os_handle* handle) {
    *handle = kInvalidHandle;
    const HANDLE h = open_device_path(api_, path);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = api_.GetLastError();
        // A failure that carries no code still reports "file not found", never success.
        return e != 0 ? e : error::kFileNotFound;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    *handle = next_++;
    open_[*handle] = h;
    return error::kSuccess;
}

bool WindowsDeviceIo::close(os_handle handle) {
    HANDLE h = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = open_.find(handle);
        if (it == open_.end())
            return false;
        h = it->second;
        open_.erase(it);
    }
    return api_.CloseHandle(h) != FALSE;
}

HANDLE WindowsDeviceIo::lookup(os_handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = open_.find(handle);
    return it == open_.end() ? INVALID_HANDLE_VALUE : it->second;
}

std::uint32_t WindowsDeviceIo::query_adapter(os_handle handle, AdapterProperties* props) {
    const HANDLE h = lookup(handle);
    if (h == INVALID_HANDLE_VALUE)
        return error::kInvalidHandle;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageAdapterProperty;
    query.QueryType = PropertyStandardQuery;
    STORAGE_ADAPTER_DESCRIPTOR descriptor{};
    DWORD returned = 0;
    // The answer goes into a fixed descriptor. An adapter may return fewer bytes, and the SrbType
    // check below uses the returned count to tell.
    if (!api_.DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor,
                              sizeof descriptor, &returned, nullptr)) {
        const DWORD e = api_.GetLastError();
        return e != 0 ? e : error::kGenFailure;
    }
    props->alignment_mask = descriptor.AlignmentMask;
    // Older adapters answer without the SRB type: they take SCSI request blocks.
    props->srb_type =
        returned > offsetof(STORAGE_ADAPTER_DESCRIPTOR, SrbType) ? descriptor.SrbType : 0;
    props->max_transfer_bytes = descriptor.MaximumTransferLength;
    return error::kSuccess;
}

PassThroughResult WindowsDeviceIo::pass_through(os_handle handle, const PassThroughRequest& req) {
    const HANDLE h = lookup(handle);
    if (h == INVALID_HANDLE_VALUE) {
        PassThroughResult r;
        r.system_error = error::kInvalidHandle;
        return r;
    }
    return send_pass_through(api_, h, req);
}

std::string WindowsDeviceIo::error_text(std::uint32_t code) {
    return system_message(api_, code);
}

void WindowsDeviceIo::debug_output(const std::string& line) {
    api_.OutputDebugStringW(widen(line).c_str());
}

} // namespace platform::windows_backend
