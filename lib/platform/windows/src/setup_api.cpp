/*
 * Implements the setup API helpers: it walks the devices and interfaces of a device information
 * set and reads interface paths, string registry properties and instance IDs, plus the
 * configuration manager's instance ID of a node. The path and property queries first ask with no
 * buffer to learn the size, then size a buffer from that answer and ask again. Failures give false
 * or nullopt, never a partial value.
 */
#include "setup_api.h"

#include <vector>

namespace platform::windows_backend {

// Clears info and sets cbSize on every call, as the setup API requires, so one structure can be
// reused across indexes.
bool DeviceInfoSet::device(DWORD index, SP_DEVINFO_DATA* info) const {
    *info = {};
    info->cbSize = sizeof(SP_DEVINFO_DATA);
    return valid() && api_.SetupDiEnumDeviceInfo(set_, index, info) != FALSE;
}

std::optional<std::wstring> DeviceInfoSet::interface_path(SP_DEVINFO_DATA* device,
                                                          const GUID& interface_class, DWORD index,
                                                          SP_DEVINFO_DATA* owner) const {
    if (!valid())
        return std::nullopt;
    SP_DEVICE_INTERFACE_DATA interface {};
    interface.cbSize = sizeof interface;
    if (!api_.SetupDiEnumDeviceInterfaces(set_, device, &interface_class, index, &interface))
        return std::nullopt;
    DWORD required = 0;
    // A size query only: with no buffer it fails by design, and only the byte count it reports is
    // used. A count smaller than the fixed detail structure means no size was given.
    api_.SetupDiGetDeviceInterfaceDetailW(set_, &interface, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return std::nullopt;
    // Kept as DWORDs so the detail structure sits on its own alignment.
    std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    // cbSize is the fixed structure's size, not the buffer's; the API checks it against its own
    // structure.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (owner != nullptr) {
        *owner = {};
        owner->cbSize = sizeof(SP_DEVINFO_DATA);
    }
    if (!api_.SetupDiGetDeviceInterfaceDetailW(set_, &interface, detail, required, nullptr, owner))
        return std::nullopt;
    // DevicePath may lack a terminator inside the reported size, so the scan is capped at the
    // characters that fit after the field's offset.
    const std::size_t max_chars =
        (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
    std::size_t n = 0;
    while (n < max_chars && detail->DevicePath[n] != L'\0')
        ++n;
    return std::wstring(detail->DevicePath, n);
}

std::optional<std::wstring> DeviceInfoSet::property(SP_DEVINFO_DATA* device, DWORD property) const {
    DWORD type = 0;
    DWORD required = 0;
    api_.SetupDiGetDeviceRegistryPropertyW(set_, device, property, &type, nullptr, 0, &required);
    if (required == 0)
        return std::nullopt;
    // Two extra zeroed characters keep the text terminated even when the stored value lacks a
    // terminator. For REG_MULTI_SZ the copy stops at the first terminator, which yields the first
    // string.
    std::vector<wchar_t> buffer(required / sizeof(wchar_t) + 2, L'\0');
    if (!api_.SetupDiGetDeviceRegistryPropertyW(set_, device, property, &type,
                                                reinterpret_cast<PBYTE>(buffer.data()), required,
                                                nullptr))
        return std::nullopt;
    // Non-string types such as REG_DWORD are refused rather than read as text.
    if (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ)
        return std::nullopt;
    return std::wstring(buffer.data());
}

std::optional<std::wstring> DeviceInfoSet::instance_id(SP_DEVINFO_DATA* device) const {
    // One spare character beyond the length passed to the API keeps the buffer terminated.
    wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
    if (!api_.SetupDiGetDeviceInstanceIdW(set_, device, buffer, MAX_DEVICE_ID_LEN, nullptr))
        return std::nullopt;
    return std::wstring(buffer);
}

std::optional<std::wstring> device_id_of(const Win32Api& api, DEVINST node) {
    wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
    if (api.CM_Get_Device_IDW(node, buffer, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

} // namespace platform::windows_backend
