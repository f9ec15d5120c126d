#pragma once
// Small helpers over the setup API and the configuration manager, shared by the tree source.

#include "platform/windows/win32_api.h"

#include <optional>
#include <string>

namespace platform::windows_backend {

// A device information set, destroyed when the scope ends.
class DeviceInfoSet {
public:
    DeviceInfoSet(const Win32Api& api, const GUID* interface_class, DWORD flags)
        : api_(api), set_(api.SetupDiGetClassDevsW(interface_class, nullptr, nullptr, flags)) {}
    ~DeviceInfoSet() {
        if (valid())
            api_.SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;

    bool valid() const { return set_ != INVALID_HANDLE_VALUE && set_ != nullptr; }
    HDEVINFO get() const { return set_; }
    // The device at `index`; false past the last one.
    bool device(DWORD index, SP_DEVINFO_DATA* info) const;
    // The path of interface `index` of `interface_class`, of one device or (no device) of the set;
    // `owner`, when given, receives the device the interface belongs to.
    std::optional<std::wstring> interface_path(SP_DEVINFO_DATA* device, const GUID& interface_class,
                                               DWORD index, SP_DEVINFO_DATA* owner = nullptr) const;
    // A string registry property; REG_MULTI_SZ gives its first string.
    std::optional<std::wstring> property(SP_DEVINFO_DATA* device, DWORD property) const;
    std::optional<std::wstring> instance_id(SP_DEVINFO_DATA* device) const;

private:
    const Win32Api& api_;
    HDEVINFO set_;
};

// The instance ID of a device node; nullopt when the manager has none.
std::optional<std::wstring> device_id_of(const Win32Api& api, DEVINST node);

} // namespace platform::windows_backend
