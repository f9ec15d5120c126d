#pragma once
// A stand-in for the Win32 functions the Windows backend calls, answering like the system does:
// devices by path with their DeviceIoControl answers, a USB topology behind the setup API, the
// configuration manager and the hub requests, pipes and programs for CreateProcessW, a message
// queue for the notifier's window. One instance is active at a time (the functions of a table
// carry no context).

#include "platform/windows/win32_api.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fake_win32 {

// Answers one DeviceIoControl: a system error (0 = done) after filling `out`.
using IoctlHandler = std::function<DWORD(DWORD code, void* in, DWORD in_size, void* out,
                                         DWORD out_size, DWORD* returned)>;

// A program started through CreateProcessW: gets its standard input, gives its output.
using Program = std::function<std::string(const std::string& standard_input)>;

struct StartedProgram {
    std::wstring application;
    std::wstring command_line;
    bool inherit_handles = false;
    bool redirected = false; // STARTF_USESTDHANDLES with both standard handles given
    std::string standard_input;
    // The environment block given (CREATE_UNICODE_ENVIRONMENT), one variable a string; `inherits`
    // when none was given (the program would get ours).
    bool inherits_environment = true;
    std::vector<std::wstring> environment;
    std::wstring current_directory; // empty: ours
};

struct DeviceNode {
    std::wstring instance_id;
    std::wstring driver_key;
    std::wstring description;
    std::wstring hardware_id;
    DEVINST parent = 0;
    std::vector<DEVINST> children;
    std::wstring controller_interface; // a host controller's interface path
    std::wstring disk_interface;
    std::wstring cdrom_interface;
    bool other_interface = false; // has an interface of another class
    int drive_number = -1;        // the number a disk or CD-ROM interface answers
    bool present = true;          // false once unplugged
};

struct Hub {
    std::wstring name;          // as the hub requests report it, without the "\\.\" prefix
    std::vector<DEVINST> ports; // 0 = nothing connected
    std::vector<bool> port_is_hub;
    std::vector<std::wstring> child_hub; // name of the hub on a port
    std::vector<bool> port_fails;        // the connection request fails on this port
};

class FakeWin32 {
public:
    FakeWin32();
    ~FakeWin32();
    FakeWin32(const FakeWin32&) = delete;
    FakeWin32& operator=(const FakeWin32&) = delete;

    const platform::windows_backend::Win32Api& api() const { return api_; }

    // Devices opened by path. An unknown path fails with ERROR_FILE_NOT_FOUND.
    void add_device(const std::wstring& path, IoctlHandler handler);
    // CreateFileW of `path` fails with `error`.
    void refuse_open(const std::wstring& path, DWORD error);
    std::vector<std::wstring> opened_paths() const;
    int open_handles() const; // device, pipe and process handles not closed yet
    int open_device_sets() const;

    // USB topology.
    DEVINST add_node(DeviceNode node); // returns its DEVINST (from 1)
    DeviceNode& node(DEVINST id);
    // A host controller with its root hub of `ports` ports; returns the root hub's name.
    std::wstring add_controller(const std::wstring& description, int ports);
    // A hub of `ports` ports on `port` of `parent_hub`; returns its name.
    std::wstring add_hub(const std::wstring& parent_hub, int port, int ports);
    // A USB device on a port; returns its node.
    DEVINST add_usb_device(const std::wstring& hub, int port, const std::wstring& description);
    // A drive below a USB device: a disk or CD-ROM node with its interface and number.
    // A disk's number is also opened as \\.\PhysicalDrive<n> (whichever present disk has it at the
    // time of the open, as the system's link does).
    DEVINST add_drive(DEVINST usb_device, bool cdrom, int number);
    // The node and everything below it go away: left out of device sets, the configuration
    // manager no longer finds them, their paths no longer open and handles still open on them
    // fail with ERROR_DEVICE_NOT_CONNECTED.
    void unplug(DEVINST node);
    void fail_port(const std::wstring& hub, int port);

    // Programs by application path (case as given).
    void add_program(const std::wstring& application, Program program);
    // The exit code a program ends with (0 unless set).
    void set_exit_code(const std::wstring& application, DWORD code);
    std::vector<StartedProgram> started_programs() const;
    std::wstring system_folder = L"C:\\Windows\\system32";

    // Volumes by drive letter index (0 = A:). Each also has a volume name,
    // "\\?\Volume{<guid>}\" (FindFirstVolumeW, GetVolumeNameForVolumeMountPointW), and opens
    // as "\\.\E:" and as its name without the last backslash. C: (disk 0, the Windows folder's)
    // is there from the start.
    struct Volume {
        int device_type = 7;
        int device_number = 0;
        std::wstring label;
        std::wstring file_system;
        DWORD flags = 0;
        int partition_style = 0;              // PARTITION_STYLE_MBR
        std::wstring guid;                    // empty: made from the letter
        std::vector<int> more_disks;          // the volume spans these disks too
        bool in_use = false;                  // FSCTL_LOCK_VOLUME fails with access denied
        std::vector<std::wstring> root_files; // files in its root folder ("pagefile.sys")
        bool lettered = true;                 // false: listed by name only, no drive letter
    };
    void add_volume(char letter, Volume volume);
    // Called as FindFirstVolumeW starts (the guard's listing of the volumes), without the fake's
    // lock: the system changing while the guard reads it.
    std::function<void()> on_volume_search;
    // SetVolumeLabelW fails with this error when not 0.
    DWORD label_error = 0;
    // SetVolumeLabelW calls: the root it was given and the label.
    std::vector<std::pair<std::wstring, std::wstring>> labels_set() const;
    // The volume at `letter` goes away with everything on it; its name no longer opens.
    void remove_volume(char letter);
    // Files: a volume's root folder is there with the volume; other paths are added here (a
    // source file on the station, or, with `link`, a junction on a volume). Kept by path in
    // lower case.
    void add_file(const std::wstring& path, const std::string& content, bool link = false);
    std::optional<std::string> file(const std::wstring& path) const;
    // Everything below `folder`, relative, in lower case.
    std::vector<std::wstring> files_under(const std::wstring& folder) const;
    // "\\?\Volume{...}\" of the volume at `letter`.
    std::wstring volume_name(char letter) const;
    // The kernel's name of the volume at `letter` (QueryDosDeviceW): \Device\HarddiskVolume<n>.
    std::wstring kernel_name(char letter) const;
    // HKLM\SYSTEM\Setup SystemPartition.
    std::wstring system_partition = L"\\Device\\HarddiskVolume1";
    std::wstring windows_folder = L"C:\\Windows";

    // A disk's partition table (IOCTL_DISK_GET_DRIVE_LAYOUT_EX) and each partition's first bytes
    // (ReadFile at its offset). Without one, a disk holds one NTFS partition at 1 MiB.
    struct Partition {
        int style = 0; // PARTITION_STYLE_MBR
        BYTE mbr_type = 0x07;
        GUID gpt_type{};
        LONGLONG offset = 1 << 20;
        std::string first_bytes = std::string("\xEB\x52\x90NTFS    ", 11);
    };
    void set_partitions(int disk_number, std::vector<Partition> partitions);

    // Message texts by code for FormatMessageW; others fail with ERROR_MR_MID_NOT_FOUND.
    std::map<DWORD, std::wstring> messages;
    std::vector<std::wstring> debug_lines;
    NTSTATUS random_status = 0;

    // The notifier's window.
    bool window_created() const;
    HWND message_window() const;
    std::vector<GUID> registered_classes() const;
    int live_registrations() const;
    // Sends WM_DEVICECHANGE to the window the way the system does, through its queue.
    void send_device_change(WPARAM event, const GUID& interface_class, const std::wstring& path);

    // Implementation, reached from the table.
    struct State;
    std::unique_ptr<State> state_;

private:
    platform::windows_backend::Win32Api api_;
};

} // namespace fake_win32
