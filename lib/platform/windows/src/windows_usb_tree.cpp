/*
 * Walks the USB and wider device trees through Win32 device I/O control requests, SetupAPI device
 * sets and configuration-manager calls. Controllers are listed by interface path, and each
 * controller names its root hub. Each hub reports its port count, and each port reports its
 * connection state, the driver key of its device and, for a hub, the child hub's name, so a caller
 * can descend hub by hub. Driver keys are matched against the present devices to build a
 * DeviceNode. descendants and interface_nodes lead from instance ids to disk and CD-ROM
 * interfaces, whose drive numbers device_number_of reads. Each controller or hub method opens its
 * own handle in a local ScopedHandle.
 */
#include "platform/windows/windows_usb_tree.h"

#include "class_guids.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_device_io.h"
#include "setup_api.h"

#include <usbioctl.h>
#include <winioctl.h>

#include <cstring>
#include <cwctype>
#include <vector>

namespace platform::windows_backend {
namespace {

// Names longer than this are refused, as the hub requests document no longer ones.
constexpr std::size_t kMaxNameChars = 128;

// Controllers and hubs are opened for writing with write sharing, as the hub requests expect.
HANDLE open_usb_node(const Win32Api& api, const std::wstring& path) {
    return api.CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
}

// Hub names come without the device prefix; e.g. a hub named H is opened as \\.\H.
std::wstring hub_device_path(const std::string& hub) {
    return L"\\\\.\\" + widen(hub);
}

// The two-step name requests: the first call, on the bare header, tells the length of the
// whole answer; the second reads it. `index_field` says whether the header starts with a port
// number. Answers shorter than `min_length` bytes carry no name.
std::optional<std::wstring> name_request(const Win32Api& api, HANDLE node, DWORD code,
                                         std::optional<ULONG> port, std::size_t min_length) {
    // Without a port the header is the length followed by the name (length_at 0, name_at 4). With
    // a port it is port, length, name (length_at 4, name_at 8).
    const std::size_t length_at = port ? sizeof(ULONG) : 0;
    const std::size_t name_at = length_at + sizeof(ULONG);
    // Rounded up to whole ULONGs with room for one WCHAR after the length: without a port
    // (4+2+3)/4 = 2 ULONGs (8 bytes), with a port (8+2+3)/4 = 3 ULONGs (12 bytes).
    std::vector<ULONG> header((name_at + sizeof(WCHAR) + sizeof(ULONG) - 1) / sizeof(ULONG), 0);
    if (port)
        header[0] = *port;
    DWORD returned = 0;
    const DWORD header_bytes = static_cast<DWORD>(header.size() * sizeof(ULONG));
    if (!api.DeviceIoControl(node, code, header.data(), header_bytes, header.data(), header_bytes,
                             &returned, nullptr))
        return std::nullopt;
    ULONG actual = 0;
    // The first call wrote the byte length of the whole answer into the header's length field.
    std::memcpy(&actual, reinterpret_cast<const char*>(header.data()) + length_at, sizeof actual);
    // Refused when below the caller's minimum, too short to reach the name, or longer than
    // kMaxNameChars + 1 wide characters. Without a port, actual 262 gives (262-4)/2 = 129 and
    // passes; 264 gives 130 and is refused.
    if (actual < min_length || actual < name_at || (actual - name_at) / 2 > kMaxNameChars + 1)
        return std::nullopt;
    // One zero-filled ULONG beyond the rounded-up length, while the request itself is still given
    // exactly `actual` bytes.
    std::vector<ULONG> answer((actual + sizeof(ULONG) - 1) / sizeof(ULONG) + 1, 0);
    // The fresh buffer carries the port again, as the header did.
    if (port)
        answer[0] = *port;
    if (!api.DeviceIoControl(node, code, answer.data(), actual, answer.data(), actual, &returned,
                             nullptr))
        return std::nullopt;
    const auto* name =
        reinterpret_cast<const wchar_t*>(reinterpret_cast<const char*>(answer.data()) + name_at);
    std::size_t n = 0;
    // The name ends at the first NUL or at the end of the answer, whichever comes first, so an
    // unterminated name stays bounded.
    while (n < (actual - name_at) / sizeof(WCHAR) && name[n] != L'\0')
        ++n;
    // A name that fills all 129 slots without a NUL is refused here, so accepted names hold at
    // most 128 characters.
    if (n > kMaxNameChars)
        return std::nullopt;
    return std::wstring(name, n);
}

// Compares lengths first, then each character after std::towlower; e.g. L"Abc" and L"aBC" match,
// L"abc" and L"abcd" do not.
bool same_text_ignoring_case(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    }
    return true;
}

} // namespace

// Reads the device type and number a storage device reports; nullopt when the request fails.
std::optional<DriveNumber> device_number_of(const Win32Api& api, HANDLE device) {
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (!api.DeviceIoControl(device, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                             sizeof number, &returned, nullptr))
        return std::nullopt;
    return DriveNumber{static_cast<int>(number.DeviceType), static_cast<int>(number.DeviceNumber)};
}

// Lists present devices exposing the USB host controller interface, in set order, as narrow
// interface paths. The loop stops at the first index without an interface path, so controllers
// after it are not listed.
std::vector<std::string> WindowsUsbTree::host_controllers() {
    std::vector<std::string> paths;
    const DeviceInfoSet set(api_, &kUsbHostControllerClass, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA device{};
    for (DWORD i = 0; set.device(i, &device); ++i) {
        const auto path = set.interface_path(nullptr, kUsbHostControllerClass, i);
        if (!path)
            break;
        paths.push_back(narrow(*path));
    }
    return paths;
}

std::optional<ControllerInfo> WindowsUsbTree::controller(const std::string& controller_path) {
    const ScopedHandle node(api_, open_usb_node(api_, widen(controller_path)));
    if (!node.valid())
        return std::nullopt;
    // A controller whose driver key name cannot be read is reported as absent.
    const auto key = name_request(api_, node.get(), IOCTL_GET_HCD_DRIVERKEY_NAME, std::nullopt, 7);
    if (!key)
        return std::nullopt;
    const auto root = name_request(api_, node.get(), IOCTL_USB_GET_ROOT_HUB_NAME, std::nullopt,
                                   sizeof(USB_ROOT_HUB_NAME));
    // An empty root hub name is treated like a failed read.
    if (!root || root->empty())
        return std::nullopt;
    ControllerInfo info;
    // A driver key that matches no present device still yields a result, with description left at
    // ControllerInfo's default.
    if (const auto props = node_of_driver_key(*key))
        info.description = props->description;
    info.root_hub = narrow(*root);
    return info;
}

std::optional<int> WindowsUsbTree::hub_port_count(const std::string& hub) {
    const ScopedHandle node(api_, open_usb_node(api_, hub_device_path(hub)));
    if (!node.valid())
        return std::nullopt;
    USB_NODE_INFORMATION info{};
    // The node type is filled in before the request; only bNumberOfPorts of the hub descriptor is
    // used.
    info.NodeType = UsbHub;
    DWORD returned = 0;
    if (!api_.DeviceIoControl(node.get(), IOCTL_USB_GET_NODE_INFORMATION, &info, sizeof info, &info,
                              sizeof info, &returned, nullptr))
        return std::nullopt;
    return static_cast<int>(info.u.HubInformation.HubDescriptor.bNumberOfPorts);
}

std::optional<PortConnection> WindowsUsbTree::port_connection(const std::string& hub, int port) {
    const ScopedHandle node(api_, open_usb_node(api_, hub_device_path(hub)));
    // Ports are numbered from 1, so 0 or a negative port gives nullopt.
    if (!node.valid() || port < 1)
        return std::nullopt;
    // Room for the pipes a configured device lists after the fixed part.
    constexpr std::size_t kPipes = 30;
    DWORD returned = 0;
    {
        // Fixed part plus 30 pipe entries, divided into ULONGs, plus one more ULONG to cover the
        // remainder the division drops.
        std::vector<ULONG> storage(
            (sizeof(USB_NODE_CONNECTION_INFORMATION_EX) + kPipes * sizeof(USB_PIPE_INFO)) /
                sizeof(ULONG) +
            1);
        auto* info = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION_EX*>(storage.data());
        info->ConnectionIndex = static_cast<ULONG>(port);
        const DWORD bytes = static_cast<DWORD>(storage.size() * sizeof(ULONG));
        // The extended request is tried first. When it fails, the older request is sent in a fresh
        // buffer of the same shape and read the same way.
        if (api_.DeviceIoControl(node.get(), IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, info,
                                 bytes, info, bytes, &returned, nullptr))
            return PortConnection{info->ConnectionStatus == DeviceConnected,
                                  info->DeviceIsHub != FALSE};
    }
    std::vector<ULONG> storage(
        (sizeof(USB_NODE_CONNECTION_INFORMATION) + kPipes * sizeof(USB_PIPE_INFO)) / sizeof(ULONG) +
        1);
    auto* info = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(storage.data());
    info->ConnectionIndex = static_cast<ULONG>(port);
    const DWORD bytes = static_cast<DWORD>(storage.size() * sizeof(ULONG));
    if (!api_.DeviceIoControl(node.get(), IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, info, bytes,
                              info, bytes, &returned, nullptr))
        return std::nullopt;
    return PortConnection{info->ConnectionStatus == DeviceConnected, info->DeviceIsHub != FALSE};
}

std::optional<DeviceNode> WindowsUsbTree::port_device(const std::string& hub, int port) {
    const ScopedHandle node(api_, open_usb_node(api_, hub_device_path(hub)));
    if (!node.valid() || port < 1)
        return std::nullopt;
    // The key is requested with the port in the header. A failed, short or empty key gives
    // nullopt; otherwise the key is resolved as for a controller.
    const auto key = name_request(api_, node.get(), IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME,
                                  static_cast<ULONG>(port), 11);
    if (!key || key->empty())
        return std::nullopt;
    return node_of_driver_key(*key);
}

std::optional<std::string> WindowsUsbTree::child_hub(const std::string& hub, int port) {
    const ScopedHandle node(api_, open_usb_node(api_, hub_device_path(hub)));
    if (!node.valid() || port < 1)
        return std::nullopt;
    // A failed or empty name gives nullopt; the result can be passed back as `hub` to walk one
    // level down.
    const auto name = name_request(api_, node.get(), IOCTL_USB_GET_NODE_CONNECTION_NAME,
                                   static_cast<ULONG>(port), sizeof(USB_NODE_CONNECTION_NAME));
    if (!name || name->empty())
        return std::nullopt;
    return narrow(*name);
}

// Scans every present device of every class for the first whose driver key matches, ignoring case.
// A match lacking an instance id or description ends the search with nullopt rather than trying
// later devices. Hardware id, service and class become "" when unreadable.
std::optional<DeviceNode> WindowsUsbTree::node_of_driver_key(const std::wstring& driver_key) {
    const DeviceInfoSet set(api_, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    SP_DEVINFO_DATA device{};
    for (DWORD i = 0; set.device(i, &device); ++i) {
        const auto key = set.property(&device, SPDRP_DRIVER);
        if (!key || !same_text_ignoring_case(*key, driver_key))
            continue;
        const auto id = set.instance_id(&device);
        const auto description = set.property(&device, SPDRP_DEVICEDESC);
        if (!id || !description)
            return std::nullopt;
        DeviceNode node;
        node.instance_id = narrow(*id);
        node.description = narrow(*description);
        node.hardware_id = narrow(set.property(&device, SPDRP_HARDWAREID).value_or(L""));
        node.service = narrow(set.property(&device, SPDRP_SERVICE).value_or(L""));
        node.device_class = narrow(set.property(&device, SPDRP_CLASS).value_or(L""));
        return node;
    }
    return std::nullopt;
}

std::vector<std::string> WindowsUsbTree::descendants(const std::string& instance_id) {
    std::vector<std::string> out;
    // Kept in a mutable string because CM_Locate_DevNodeW is passed id.data().
    std::wstring id = widen(instance_id);
    DEVINST root = 0;
    if (api_.CM_Locate_DevNodeW(&root, id.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS)
        return out;
    // Depth first: a node, then everything below it, then its next sibling.
    std::vector<DEVINST> pending;
    DEVINST child = 0;
    // The located node itself is not listed, only the nodes below it.
    if (api_.CM_Get_Child(&child, root, 0) == CR_SUCCESS)
        pending.push_back(child);
    std::size_t guard = 0;
    // At most 99,999 nodes are popped; anything still pending after that is dropped.
    while (!pending.empty() && ++guard < 100000) {
        const DEVINST node = pending.back();
        pending.pop_back();
        if (const auto node_id = device_id_of(api_, node))
            out.push_back(narrow(*node_id));
        DEVINST next = 0;
        // The sibling is pushed before the child, so the child is popped first. E.g. root children
        // A (with child A1) and B give A, A1, B.
        if (api_.CM_Get_Sibling(&next, node, 0) == CR_SUCCESS)
            pending.push_back(next);
        if (api_.CM_Get_Child(&next, node, 0) == CR_SUCCESS)
            pending.push_back(next);
    }
    return out;
}

// Lists each device in the interface-enabled set with its instance id and its parent's id ("" when
// there is no parent or no id). Devices whose own instance id cannot be read are skipped.
std::vector<InterfaceNode> WindowsUsbTree::interface_nodes() {
    std::vector<InterfaceNode> nodes;
    const DeviceInfoSet set(api_, nullptr,
                            DIGCF_ALLCLASSES | DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA device{};
    for (DWORD i = 0; set.device(i, &device); ++i) {
        const auto id = set.instance_id(&device);
        if (!id)
            continue;
        InterfaceNode node;
        node.instance_id = narrow(*id);
        DEVINST parent = 0;
        if (api_.CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS)
            node.parent_instance_id = narrow(device_id_of(api_, parent).value_or(L""));
        // Only the first disk and CD-ROM interface of each device is taken; "" when there is none.
        node.disk_interface = narrow(set.interface_path(&device, kDiskClass, 0).value_or(L""));
        node.cdrom_interface = narrow(set.interface_path(&device, kCdRomClass, 0).value_or(L""));
        // A disk is identified by its device node too: the proof before each destructive step
        // wants this very node to answer the disk number (disk_identity.h).
        if (!node.disk_interface.empty())
            node.disk_sequence = device.DevInst;
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// Opens the interface path through open_device_path and reads its number with device_number_of;
// nullopt when either step fails.
std::optional<DriveNumber> WindowsUsbTree::drive_number(const std::string& interface_path) {
    const ScopedHandle device(api_, open_device_path(api_, interface_path));
    if (!device.valid())
        return std::nullopt;
    return device_number_of(api_, device.get());
}

} // namespace platform::windows_backend
