/*
 * Fakes the Win32 calls that the Windows backend makes, in one process. It covers kernel32 device,
 * file and volume calls, pipes and child processes run as in-process functions, SetupAPI and
 * Configuration Manager device enumeration, USB hub and storage IOCTLs, a message-only window with
 * its queue, device notifications and BCryptGenRandom. The constructor installs every fake_
 * function into api_ and points g_fake at the new instance, and the free functions reach its State
 * through st(). State::mutex guards the shared tables, while each pipe and process has its own
 * mutex and condition variable, so blocking reads and waits never hold the global lock. Tests
 * build a topology with add_controller, add_hub, add_usb_device and add_drive, add volumes and
 * files, and afterwards read what was opened, started, labelled or registered.
 */
#include "fake_win32.h"

#include <usbioctl.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <thread>

namespace fake_win32 {

namespace {
// Set by the constructor and cleared by the destructor. Every fake function dereferences it, so
// fakes may only be called while a FakeWin32 exists, and they reach the most recently constructed
// one.
FakeWin32* g_fake = nullptr;
// One value per thread, so an error set on a program's runner thread never shows up in the test
// thread's GetLastError.
thread_local DWORD t_last_error = 0;

// Lets a fake set the error and return FALSE in one statement.
BOOL fail(DWORD error) {
    t_last_error = error;
    return FALSE;
}
} // namespace

// Holds bytes written but not yet read. writers starts at 1 for the write handle that CreatePipe
// returns. A reader sees the end of the data only when writers reaches 0 and the buffer is empty.
struct Pipe {
    std::mutex mutex;
    std::condition_variable cv;
    std::string data;
    int writers = 1; // open write ends, the child's included while it runs
};

// One entry per fake handle. kind decides which calls accept the handle. path is a device key or
// an fs_key, and position is advanced by file reads only. The pipe and process parts are shared
// with the other pipe end and with the runner thread.
struct Object {
    enum Kind { Device, PipeRead, PipeWrite, Process, Thread, File } kind = Device;
    std::size_t position = 0; // a file's read position
    std::wstring path;
    std::shared_ptr<Pipe> pipe;
    std::shared_ptr<struct ProcessState> process;
};

// done is set by the runner thread when the program returns, and terminated by TerminateProcess.
// exit_code stays STILL_ACTIVE until one of them sets it, and the runner does not overwrite a code
// already set by termination. runner is joined in the destructor.
struct ProcessState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool terminated = false;
    DWORD exit_code = STILL_ACTIVE;
    std::thread runner;
};

// DEVINST values (1-based indexes into State::nodes) captured when the set was made. Later plugs
// and unplugs do not change the set.
struct DeviceSet {
    std::vector<DEVINST> nodes;
};

struct FakeWin32::State {
    mutable std::mutex mutex;
    std::map<std::wstring, IoctlHandler> devices;
    // Paths whose open fails with the given error. Each is matched exactly, case included, before
    // any other lookup.
    std::map<std::wstring, DWORD> refused;
    // Every path passed to CreateFileW, in order, refused opens included.
    std::vector<std::wstring> opened;
    std::map<HANDLE, Object> objects;
    // The counter grows by 4 per handle, so the first handle is 0x104, and handles are never null,
    // never reused, and never INVALID_HANDLE_VALUE.
    std::uintptr_t next_handle = 0x100;
    // Live HDEVINFO sets: raised by SetupDiGetClassDevsW and lowered by
    // SetupDiDestroyDeviceInfoList, so a test can see leaked sets.
    int device_sets = 0;
    // DEVINST n is nodes[n - 1], and 0 means no node. Nodes are never removed, so an id stays
    // valid after unplug.
    std::vector<DeviceNode> nodes;
    std::map<std::wstring, Hub> hubs;
    int controllers = 0;
    int hub_serial = 0;
    std::map<std::wstring, Program> programs;
    std::map<std::wstring, DWORD> exit_codes;
    // Keyed by disk number. A disk with no entry gets one default partition from partitions_of.
    std::map<int, std::vector<FakeWin32::Partition>> partitions;
    std::vector<std::wstring> volume_search; // what FindNextVolumeW still has to give
    std::vector<std::pair<std::wstring, std::wstring>> labels_set;
    struct FsEntry {
        bool dir = false;
        bool reparse = false;
        std::string content;
    };
    // A volume's root is a folder entry under its \\?\Volume{...} name. An entry with both dir and
    // reparse set is a junction, which can be deleted like a file but cannot hold new entries.
    std::map<std::wstring, FsEntry> fs; // by fs_key
    std::vector<StartedProgram> started;
    std::vector<std::shared_ptr<ProcessState>> processes;
    // Keyed by drive letter index, with 0 for A.
    std::map<int, Volume> volumes;

    // Window and queue.
    WNDPROC window_procedure = nullptr;
    std::wstring window_class;
    HWND window = nullptr;
    bool window_destroyed = false;
    // Messages posted to the window, taken by GetMessageW. queue_cv wakes a blocked GetMessageW on
    // each post.
    std::deque<MSG> queue;
    std::condition_variable queue_cv;
    std::vector<GUID> registered;
    // Registrations minus unregistrations, so a test can check that every registration was undone.
    int live_registrations = 0;
    std::deque<std::vector<std::uint8_t>> broadcasts; // kept alive until the test ends

    // The caller must hold mutex.
    HANDLE new_handle(Object object) {
        const HANDLE h = reinterpret_cast<HANDLE>(next_handle += 4);
        objects[h] = std::move(object);
        return h;
    }
};

using Volume = FakeWin32::Volume;

namespace {

// Valid only while g_fake is set.
FakeWin32::State& st() {
    return *g_fake->state_;
}

// Writes a two-step name answer: ActualLength at `length_at`, the name after it when it fits.
DWORD answer_name(void* out, DWORD out_size, std::size_t length_at, const std::wstring& name,
                  DWORD* returned) {
    // The answer starts with a ULONG ActualLength at length_at, with the name right after it.
    // ActualLength counts from the start of the structure. For example, length_at 4 and name "AB"
    // (wchar_t being 2 bytes) give name_at 8 and actual 8 + 3 * 2 = 14.
    const std::size_t name_at = length_at + sizeof(ULONG);
    const ULONG actual = static_cast<ULONG>(name_at + (name.size() + 1) * sizeof(wchar_t));
    // Too small to hold even an empty name, which is 10 bytes in the example, fails outright.
    if (out_size < name_at + sizeof(wchar_t))
        return ERROR_INSUFFICIENT_BUFFER;
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::memcpy(bytes + length_at, &actual, sizeof actual);
    // Between that minimum and actual, the call still succeeds with ActualLength and an empty
    // name. The caller then learns the size and asks again with a larger buffer.
    if (out_size < actual) {
        std::memset(bytes + name_at, 0, sizeof(wchar_t));
        *returned = static_cast<DWORD>(name_at + sizeof(wchar_t));
        return 0;
    }
    std::memcpy(bytes + name_at, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    *returned = actual;
    return 0;
}

// Folds case character by character with towlower, which is enough for the ASCII paths and names
// the fake compares.
std::wstring lower(std::wstring s) {
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// --- kernel32 ---------------------------------------------------------------------------------

// \\.\PhysicalDrive<n> leads to the interface of the present disk numbered n; other paths are
// their own target. Called with the state locked.
std::wstring physical_drive_target(const std::wstring& path) {
    // \\.\PhysicalDrive2, in any case, becomes the disk interface of the first present node with
    // drive number 2. A path with no digits, other characters after the prefix, or no matching
    // present disk is returned unchanged, so the open then falls through to the file system.
    const std::wstring prefix = L"\\\\.\\physicaldrive";
    const std::wstring low = lower(path);
    if (low.compare(0, prefix.size(), prefix) != 0 || low.size() == prefix.size())
        return path;
    const std::wstring digits = low.substr(prefix.size());
    if (digits.find_first_not_of(L"0123456789") != std::wstring::npos)
        return path;
    const int number = std::stoi(digits);
    for (const DeviceNode& n : st().nodes) {
        if (n.present && !n.disk_interface.empty() && n.drive_number == number)
            return n.disk_interface;
    }
    return path;
}

// A file system path as the fake keeps it: lower case, backslashes, none at the end.
std::wstring fs_key(const std::wstring& path) {
    // "C:/Data/" becomes "c:\data", so paths given with either slash, either case or a trailing
    // separator find the same entry.
    std::wstring k = lower(path);
    std::replace(k.begin(), k.end(), L'/', L'\\');
    while (!k.empty() && k.back() == L'\\')
        k.pop_back();
    return k;
}

// "c:\data\x" gives "c:\data". A key with no backslash has no parent and gives empty.
std::wstring parent_key(const std::wstring& key) {
    const std::size_t at = key.rfind(L'\\');
    return at == std::wstring::npos ? std::wstring() : key.substr(0, at);
}

// A file system object for CreateFileW; called with the state locked. INVALID_HANDLE_VALUE with
// the error set when it cannot be.
HANDLE open_fs(const std::wstring& path, DWORD disposition) {
    // CREATE_NEW adds an empty file and needs a missing key under a real folder, not a junction.
    // Every other disposition only opens an existing entry, so the fake never creates a file any
    // other way.
    const std::wstring key = fs_key(path);
    auto& fs = st().fs;
    const auto it = fs.find(key);
    if (disposition == CREATE_NEW) {
        if (it != fs.end()) {
            t_last_error = ERROR_FILE_EXISTS;
            return INVALID_HANDLE_VALUE;
        }
        const auto parent = fs.find(parent_key(key));
        if (parent == fs.end() || !parent->second.dir || parent->second.reparse) {
            t_last_error = ERROR_PATH_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
        fs[key] = FakeWin32::State::FsEntry{};
    } else if (it == fs.end()) {
        t_last_error = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    // A new file handle starts reading at position 0.
    Object o;
    o.kind = Object::File;
    o.path = key;
    return st().new_handle(o);
}

// The open is recorded first and refusals checked next. After that comes an exact device path,
// then a \\.\PhysicalDriveN mapped to its disk interface, and anything else is looked up in the
// fake file system.
HANDLE WINAPI fake_CreateFileW(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                               DWORD, HANDLE) {
    std::lock_guard<std::mutex> lock(st().mutex);
    st().opened.push_back(path);
    const auto refused = st().refused.find(path);
    if (refused != st().refused.end()) {
        t_last_error = refused->second;
        return INVALID_HANDLE_VALUE;
    }
    std::wstring target = path;
    if (st().devices.count(target) == 0)
        target = physical_drive_target(target);
    if (st().devices.count(target) == 0)
        return open_fs(path, disposition);
    Object o;
    o.kind = Object::Device;
    o.path = target;
    return st().new_handle(o);
}

// Only write ends count as writers. Dropping one wakes readers that wait for more data or for its
// end.
void close_pipe_end(const Object& o) {
    if (o.kind != Object::PipeWrite)
        return;
    std::lock_guard<std::mutex> lock(o.pipe->mutex);
    --o.pipe->writers;
    o.pipe->cv.notify_all();
}

// The object is copied and erased under the global lock, and the pipe is touched only after that
// lock is released, so the global and pipe mutexes are never held together here. Closing a process
// handle neither waits for nor stops its runner.
BOOL WINAPI fake_CloseHandle(HANDLE h) {
    Object o;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        const auto it = st().objects.find(h);
        if (it == st().objects.end())
            return fail(ERROR_INVALID_HANDLE);
        o = it->second;
        st().objects.erase(it);
    }
    close_pipe_end(o);
    return TRUE;
}

BOOL WINAPI fake_DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                                 DWORD out_size, LPDWORD returned, LPOVERLAPPED) {
    IoctlHandler handler;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        const auto it = st().objects.find(h);
        if (it == st().objects.end() || it->second.kind != Object::Device)
            return fail(ERROR_INVALID_HANDLE);
        handler = st().devices.at(it->second.path);
    }
    DWORD got = 0;
    const DWORD error = handler(code, in, in_size, out, out_size, &got);
    if (returned != nullptr)
        *returned = got;
    // A handler returns a Win32 error code, and 0 means success.
    return error == 0 ? TRUE : fail(error);
}

DWORD WINAPI fake_GetLastError() {
    return t_last_error;
}

// Supports only FORMAT_MESSAGE_FROM_SYSTEM into the caller's buffer. The text comes from messages
// with "\r\n" added, as system messages end. The return is its length without the terminator:
// "Access denied" gives 15 and needs a size of at least 16.
DWORD WINAPI fake_FormatMessageW(DWORD flags, LPCVOID, DWORD code, DWORD, LPWSTR buffer, DWORD size,
                                 va_list*) {
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER))
        return fail(ERROR_INVALID_PARAMETER);
    const auto it = g_fake->messages.find(code);
    if (it == g_fake->messages.end())
        return fail(ERROR_MR_MID_NOT_FOUND);
    const std::wstring text = it->second + L"\r\n";
    if (text.size() + 1 > size)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return static_cast<DWORD>(text.size());
}

void WINAPI fake_OutputDebugStringW(LPCWSTR text) {
    std::lock_guard<std::mutex> lock(st().mutex);
    g_fake->debug_lines.push_back(text);
}

// Bit n is set for each lettered volume at index n, so a lettered C alone gives 0x4.
DWORD WINAPI fake_GetLogicalDrives() {
    std::lock_guard<std::mutex> lock(st().mutex);
    DWORD mask = 0;
    for (const auto& v : st().volumes) {
        if (v.second.lettered)
            mask |= 1u << v.first;
    }
    return mask;
}

// Like the real call: when the buffer is too small it returns the size needed including the
// terminator, and otherwise the length copied without it.
UINT WINAPI fake_GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    const std::wstring& folder = g_fake->system_folder;
    if (folder.size() + 1 > size)
        return static_cast<UINT>(folder.size() + 1);
    std::memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
    return static_cast<UINT>(folder.size());
}

// A fixed non-null value, since only being non-null is needed.
HMODULE WINAPI fake_GetModuleHandleW(LPCWSTR) {
    return reinterpret_cast<HMODULE>(0x400000);
}

// Only roots of the form "X:\" are accepted, with the letter in either case. A volume with an
// empty file system fails as unrecognized, and buffer sizes count characters including the
// terminator.
BOOL WINAPI fake_GetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD label_size, LPDWORD,
                                       LPDWORD, LPDWORD flags, LPWSTR fs, DWORD fs_size) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const std::wstring r = root;
    if (r.size() != 3 || r[1] != L':' || r[2] != L'\\')
        return fail(ERROR_INVALID_NAME);
    const auto it = st().volumes.find(std::towupper(r[0]) - L'A');
    if (it == st().volumes.end())
        return fail(ERROR_PATH_NOT_FOUND);
    if (it->second.file_system.empty())
        return fail(ERROR_UNRECOGNIZED_VOLUME);
    const Volume& v = it->second;
    if (v.label.size() + 1 > label_size || v.file_system.size() + 1 > fs_size)
        return fail(ERROR_BAD_LENGTH);
    std::memcpy(label, v.label.c_str(), (v.label.size() + 1) * sizeof(wchar_t));
    std::memcpy(fs, v.file_system.c_str(), (v.file_system.size() + 1) * sizeof(wchar_t));
    *flags = v.flags;
    return TRUE;
}

UINT WINAPI fake_GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    const std::wstring& folder = g_fake->windows_folder;
    if (folder.size() + 1 > size)
        return static_cast<UINT>(folder.size() + 1);
    std::memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
    return static_cast<UINT>(folder.size());
}

// The size counts characters including the terminator.
BOOL copy_out(const std::wstring& text, LPWSTR buffer, DWORD size) {
    if (text.size() + 1 > size)
        return fail(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return TRUE;
}

// A volume without a guid gets one made from its index. C (index 2) ends its last group in "12",
// so unset guids differ by letter. The name ends with a backslash, as volume names returned by the
// search do. The volume must exist.
std::wstring name_of(int index) {
    const Volume& v = st().volumes.at(index);
    const std::wstring guid =
        v.guid.empty() ? L"5eed0000-0000-0000-0000-0000000000" + std::to_wstring(10 + index)
                       : v.guid;
    return L"\\\\?\\Volume{" + guid + L"}\\";
}

// Hands out the names gathered by fake_FindFirstVolumeW one at a time. The handle is ignored, so
// only one search can run at a time.
BOOL WINAPI fake_FindNextVolumeW(HANDLE, LPWSTR name, DWORD size) {
    std::lock_guard<std::mutex> lock(st().mutex);
    if (st().volume_search.empty())
        return fail(ERROR_NO_MORE_FILES);
    const std::wstring next = st().volume_search.front();
    st().volume_search.erase(st().volume_search.begin());
    return copy_out(next, name, size);
}

// on_volume_search runs before the lock is taken, so the hook may add or remove volumes. The names
// are then gathered in letter order.
HANDLE WINAPI fake_FindFirstVolumeW(LPWSTR name, DWORD size) {
    if (g_fake->on_volume_search)
        g_fake->on_volume_search();
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        st().volume_search.clear();
        for (const auto& v : st().volumes)
            st().volume_search.push_back(name_of(v.first));
    }
    // With no volumes, the search fails with ERROR_NO_MORE_FILES.
    if (!fake_FindNextVolumeW(nullptr, name, size))
        return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(0x7700);
}

BOOL WINAPI fake_FindVolumeClose(HANDLE) {
    return TRUE;
}

// Only lettered volumes can be reached through "X:\".
BOOL WINAPI fake_GetVolumeNameForVolumeMountPointW(LPCWSTR mount_point, LPWSTR name, DWORD size) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const std::wstring m = mount_point;
    if (m.size() != 3 || m[1] != L':' || m[2] != L'\\')
        return fail(ERROR_INVALID_PARAMETER);
    const int index = static_cast<int>(std::towupper(m[0]) - L'A');
    const auto it = st().volumes.find(index);
    if (it == st().volumes.end() || !it->second.lettered)
        return fail(ERROR_FILE_NOT_FOUND);
    return copy_out(name_of(index), name, size);
}

// device is a volume name without its "\\?\" prefix and trailing backslash, for example
// "Volume{...}". The answer is a multi-string of one kernel name: the name, its terminator, and a
// second NUL ending the list.
DWORD WINAPI fake_QueryDosDeviceW(LPCWSTR device, LPWSTR target, DWORD size) {
    std::lock_guard<std::mutex> lock(st().mutex);
    for (const auto& v : st().volumes) {
        const std::wstring name = name_of(v.first);
        if (name.substr(4, name.size() - 5) == device) {
            // The kernel volume number is the letter index plus one, so C gives HarddiskVolume3,
            // the same as kernel_name.
            const std::wstring kernel = L"\\Device\\HarddiskVolume" + std::to_wstring(v.first + 1);
            if (kernel.size() + 2 > size)
                return fail(ERROR_INSUFFICIENT_BUFFER);
            std::memcpy(target, kernel.c_str(), (kernel.size() + 1) * sizeof(wchar_t));
            target[kernel.size() + 1] = L'\0';
            // The count includes both terminating NULs.
            return static_cast<DWORD>(kernel.size() + 2);
        }
    }
    return fail(ERROR_FILE_NOT_FOUND);
}

DWORD WINAPI fake_GetFileAttributesW(LPCWSTR path) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const std::wstring p = lower(path);
    for (const auto& v : st().volumes) {
        const std::wstring root = lower(name_of(v.first));
        for (const std::wstring& file : v.second.root_files) {
            if (p == root + lower(file))
                return FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
        }
    }
    t_last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_FILE_ATTRIBUTES;
}

// Answers only HKLM\SYSTEM\Setup\SystemPartition read as REG_SZ. size is in bytes including the
// terminator, and a short buffer gets ERROR_MORE_DATA with the size needed.
LSTATUS WINAPI fake_RegGetValueW(HKEY key, LPCWSTR sub_key, LPCWSTR value, DWORD flags,
                                 LPDWORD type, PVOID data, LPDWORD size) {
    if (key != HKEY_LOCAL_MACHINE || std::wstring(sub_key) != L"SYSTEM\\Setup" ||
        std::wstring(value) != L"SystemPartition" || (flags & RRF_RT_REG_SZ) == 0)
        return ERROR_FILE_NOT_FOUND;
    const std::wstring& text = g_fake->system_partition;
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    if (type != nullptr)
        *type = REG_SZ;
    if (*size < bytes) {
        *size = bytes;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, text.c_str(), bytes);
    *size = bytes;
    return ERROR_SUCCESS;
}

// Every call is recorded before label_error is checked, so failed attempts show in labels_set too.
// The root matches a volume by its GUID name, or by "X:\" for lettered volumes, in any case.
BOOL WINAPI fake_SetVolumeLabelW(LPCWSTR root, LPCWSTR label) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const std::wstring r = root ? root : L"";
    st().labels_set.emplace_back(r, label ? label : L"");
    if (g_fake->label_error != 0)
        return fail(g_fake->label_error);
    for (auto& v : st().volumes) {
        const std::wstring letter_root =
            std::wstring(1, static_cast<wchar_t>(L'A' + v.first)) + L":\\";
        if (lower(r) == lower(name_of(v.first)) ||
            (v.second.lettered && lower(r) == lower(letter_root))) {
            v.second.label = label ? label : L"";
            return TRUE;
        }
    }
    return fail(ERROR_PATH_NOT_FOUND);
}

BOOL WINAPI fake_CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const std::wstring key = fs_key(path);
    if (st().fs.count(key))
        return fail(ERROR_ALREADY_EXISTS);
    // The parent must be a real folder: a missing parent or a junction fails with
    // ERROR_PATH_NOT_FOUND.
    const auto parent = st().fs.find(parent_key(key));
    if (parent == st().fs.end() || !parent->second.dir || parent->second.reparse)
        return fail(ERROR_PATH_NOT_FOUND);
    FakeWin32::State::FsEntry dir;
    dir.dir = true;
    st().fs[key] = dir;
    return TRUE;
}

// Files and junctions can be deleted, but real folders cannot. Deleting an entry leaves any
// entries below it in place.
BOOL WINAPI fake_DeleteFileW(LPCWSTR path) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const auto it = st().fs.find(fs_key(path));
    if (it == st().fs.end())
        return fail(ERROR_FILE_NOT_FOUND);
    if (it->second.dir && !it->second.reparse)
        return fail(ERROR_ACCESS_DENIED);
    st().fs.erase(it);
    return TRUE;
}

// A handle can outlive its entry. After remove_volume, the lookup fails with
// ERROR_DEVICE_NOT_CONNECTED, as for a volume that went away.
BOOL WINAPI fake_GetFileInformationByHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const auto it = st().objects.find(h);
    if (it == st().objects.end() || it->second.kind != Object::File)
        return fail(ERROR_INVALID_HANDLE);
    const auto file = st().fs.find(it->second.path);
    if (file == st().fs.end())
        return fail(ERROR_DEVICE_NOT_CONNECTED);
    *info = {};
    // A junction reads as both a folder and a reparse point, and only the low part of the size is
    // filled.
    info->dwFileAttributes =
        (file->second.dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE) |
        (file->second.reparse ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    info->nFileSizeLow = static_cast<DWORD>(file->second.content.size());
    return TRUE;
}

BOOL WINAPI fake_FlushFileBuffers(HANDLE h) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const auto it = st().objects.find(h);
    if (it == st().objects.end() || it->second.kind != Object::File)
        return fail(ERROR_INVALID_HANDLE);
    return st().fs.count(it->second.path) ? TRUE : fail(ERROR_DEVICE_NOT_CONNECTED);
}

// The partitions of the disk numbered `number`. Called with the state locked.
std::vector<FakeWin32::Partition> partitions_of(int number) {
    const auto it = st().partitions.find(number);
    return it != st().partitions.end() ? it->second
                                       : std::vector<FakeWin32::Partition>{FakeWin32::Partition{}};
}

// The disk number a device path stands for, or -1. Called with the state locked.
int disk_of_path(const std::wstring& path) {
    for (const DeviceNode& n : st().nodes) {
        if (n.present && n.disk_interface == path)
            return n.drive_number;
    }
    return -1;
}

// The offset comes from the OVERLAPPED, or 0 without one. The buffer is zeroed, and the
// first_bytes of a partition starting at exactly that offset are copied in. The whole requested
// size is always reported as read.
BOOL read_disk(const std::wstring& path, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED at) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const int number = disk_of_path(path);
    if (number < 0)
        return fail(ERROR_DEVICE_NOT_CONNECTED);
    const LONGLONG offset =
        at ? (static_cast<LONGLONG>(at->OffsetHigh) << 32) | static_cast<LONGLONG>(at->Offset) : 0;
    std::memset(buffer, 0, size);
    for (const FakeWin32::Partition& p : partitions_of(number)) {
        if (p.offset == offset)
            std::memcpy(buffer, p.first_bytes.data(),
                        std::min<std::size_t>(size, p.first_bytes.size()));
    }
    *got = size;
    return TRUE;
}

// --- pipes and processes ----------------------------------------------------------------------

BOOL WINAPI fake_CreatePipe(PHANDLE read, PHANDLE write, LPSECURITY_ATTRIBUTES, DWORD) {
    // Both handles share one Pipe, whose writers count of 1 stands for this write handle.
    std::lock_guard<std::mutex> lock(st().mutex);
    auto pipe = std::make_shared<Pipe>();
    Object r;
    r.kind = Object::PipeRead;
    r.pipe = pipe;
    Object w;
    w.kind = Object::PipeWrite;
    w.pipe = pipe;
    *read = st().new_handle(r);
    *write = st().new_handle(w);
    return TRUE;
}

// Accepts any known handle and ignores the flags, since handle inheritance is not modelled.
BOOL WINAPI fake_SetHandleInformation(HANDLE h, DWORD, DWORD) {
    std::lock_guard<std::mutex> lock(st().mutex);
    return st().objects.count(h) ? TRUE : fail(ERROR_INVALID_HANDLE);
}

// The returned pointer keeps the pipe alive even if both handles are closed during a read or
// write.
std::shared_ptr<Pipe> pipe_of(HANDLE h, Object::Kind kind) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const auto it = st().objects.find(h);
    if (it == st().objects.end() || it->second.kind != kind)
        return nullptr;
    return it->second.pipe;
}

// Writes to a file always append, whatever the handle's read position. Writes to a pipe never
// block, and each one wakes readers.
BOOL WINAPI fake_WriteFile(HANDLE h, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED) {
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        const auto it = st().objects.find(h);
        if (it != st().objects.end() && it->second.kind == Object::File) {
            const auto file = st().fs.find(it->second.path);
            if (file == st().fs.end()) // its volume went away
                return fail(ERROR_DEVICE_NOT_CONNECTED);
            file->second.content.append(static_cast<const char*>(data), size);
            *written = size;
            return TRUE;
        }
    }
    const auto pipe = pipe_of(h, Object::PipeWrite);
    if (!pipe)
        return fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> lock(pipe->mutex);
    pipe->data.append(static_cast<const char*>(data), size);
    *written = size;
    pipe->cv.notify_all();
    return TRUE;
}

// Everything written until the last write end closes.
std::string read_to_end(Pipe& pipe) {
    std::unique_lock<std::mutex> lock(pipe.mutex);
    pipe.cv.wait(lock, [&] { return pipe.writers == 0; });
    std::string all;
    all.swap(pipe.data);
    return all;
}

// Device reads go to read_disk after the global lock is released, since read_disk takes that lock
// itself. File reads advance the handle's position.
BOOL WINAPI fake_ReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED at) {
    std::wstring device;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        const auto it = st().objects.find(h);
        if (it != st().objects.end() && it->second.kind == Object::Device)
            device = it->second.path;
        if (it != st().objects.end() && it->second.kind == Object::File) {
            const auto file = st().fs.find(it->second.path);
            if (file == st().fs.end())
                return fail(ERROR_FILE_NOT_FOUND);
            const std::string& content = file->second.content;
            const std::size_t from = std::min(it->second.position, content.size());
            const std::size_t n = std::min<std::size_t>(size, content.size() - from);
            std::memcpy(buffer, content.data() + from, n);
            it->second.position = from + n;
            *got = static_cast<DWORD>(n);
            return TRUE;
        }
    }
    if (!device.empty())
        return read_disk(device, buffer, size, got, at);
    const auto pipe = pipe_of(h, Object::PipeRead);
    if (!pipe)
        return fail(ERROR_INVALID_HANDLE);
    std::unique_lock<std::mutex> lock(pipe->mutex);
    // A pipe read waits for data or for the last writer. An empty pipe with no writers left ends
    // with ERROR_BROKEN_PIPE and 0 bytes, as at the end of a real pipe.
    pipe->cv.wait(lock, [&] { return !pipe->data.empty() || pipe->writers == 0; });
    if (pipe->data.empty()) {
        *got = 0;
        return fail(ERROR_BROKEN_PIPE);
    }
    const std::size_t n = std::min<std::size_t>(size, pipe->data.size());
    std::memcpy(buffer, pipe->data.data(), n);
    pipe->data.erase(0, n);
    *got = static_cast<DWORD>(n);
    return TRUE;
}

// Every attempt is recorded in started, failed ones included. The call succeeds only for an
// application registered with add_program whose standard input and output are a read end and a
// write end of this fake's pipes.
BOOL WINAPI fake_CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES,
                                LPSECURITY_ATTRIBUTES, BOOL inherit, DWORD flags,
                                LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                LPPROCESS_INFORMATION info) {
    std::unique_lock<std::mutex> lock(st().mutex);
    StartedProgram started;
    started.current_directory = directory ? directory : L"";
    if (environment != nullptr) {
        started.inherits_environment = false;
        // An environment block must be Unicode. Its NUL-separated entries are copied up to the
        // empty one that ends the block.
        if ((flags & CREATE_UNICODE_ENVIRONMENT) == 0) {
            t_last_error = ERROR_INVALID_PARAMETER; // an ANSI block: not what the backend gives
            return FALSE;
        }
        for (const wchar_t* v = static_cast<const wchar_t*>(environment); *v != L'\0';
             v += std::wcslen(v) + 1)
            started.environment.emplace_back(v);
    }
    started.application = application ? application : L"";
    started.command_line = command_line ? command_line : L"";
    started.inherit_handles = inherit != FALSE;
    const auto in = st().objects.find(startup->hStdInput);
    const auto out = st().objects.find(startup->hStdOutput);
    started.redirected = (startup->dwFlags & STARTF_USESTDHANDLES) && in != st().objects.end() &&
                         out != st().objects.end() && in->second.kind == Object::PipeRead &&
                         out->second.kind == Object::PipeWrite;
    const auto program = st().programs.find(started.application);
    if (program == st().programs.end() || !started.redirected) {
        st().started.push_back(started);
        t_last_error = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    // index is the program's place in started, which the runner uses to record its input and which
    // sets its process and thread ids.
    const std::size_t index = st().started.size();
    st().started.push_back(started);
    // The child holds its own ends until it ends, as an inherited handle would.
    std::shared_ptr<Pipe> child_in = in->second.pipe, child_out = out->second.pipe;
    {
        std::lock_guard<std::mutex> pipe_lock(child_out->mutex);
        // The extra writer stands for the child's copy of the output pipe. A parent reading output
        // sees the end only after the program has written everything, even if it has already
        // closed its own write end.
        ++child_out->writers;
    }
    auto process = std::make_shared<ProcessState>();
    st().processes.push_back(process);
    Program run = program->second;
    const auto code = st().exit_codes.find(started.application);
    const DWORD exit_code = code == st().exit_codes.end() ? 0 : code->second;
    // The runner waits for all of standard input, records it, calls the Program with it, appends
    // the result to the output pipe, drops its writer, and then marks the process done. The exit
    // code comes from set_exit_code, or 0, unless TerminateProcess set one first.
    process->runner = std::thread([=] {
        const std::string input = read_to_end(*child_in);
        {
            std::lock_guard<std::mutex> l(st().mutex);
            st().started[index].standard_input = input;
        }
        const std::string output = run(input);
        {
            std::lock_guard<std::mutex> l(child_out->mutex);
            child_out->data += output;
            --child_out->writers;
            child_out->cv.notify_all();
        }
        std::lock_guard<std::mutex> l(process->mutex);
        process->done = true;
        if (process->exit_code == STILL_ACTIVE)
            process->exit_code = exit_code;
        process->cv.notify_all();
    });
    Object p;
    p.kind = Object::Process;
    p.process = process;
    Object t;
    t.kind = Object::Thread;
    info->hProcess = st().new_handle(p);
    info->hThread = st().new_handle(t);
    // Ids are made from index: the first program started gets process id 1000 and thread id 2000.
    info->dwProcessId = 1000 + static_cast<DWORD>(index);
    info->dwThreadId = 2000 + static_cast<DWORD>(index);
    return TRUE;
}

// Gives null for unknown handles and for handles without a process, such as thread and pipe
// handles.
std::shared_ptr<ProcessState> process_of(HANDLE h) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const auto it = st().objects.find(h);
    return it == st().objects.end() ? nullptr : it->second.process;
}

// Waits only on process handles, and ends when the program finishes or is terminated. INFINITE is
// taken as a plain number of milliseconds.
DWORD WINAPI fake_WaitForSingleObject(HANDLE h, DWORD timeout_ms) {
    const auto process = process_of(h);
    if (!process)
        return WAIT_FAILED;
    std::unique_lock<std::mutex> lock(process->mutex);
    const bool done = process->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                           [&] { return process->done || process->terminated; });
    return done ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// Marks the process terminated, fixes its exit code and wakes waiters. The runner thread keeps
// going and is joined by the destructor, but it no longer changes the exit code.
BOOL WINAPI fake_TerminateProcess(HANDLE h, UINT code) {
    const auto process = process_of(h);
    if (!process)
        return fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> lock(process->mutex);
    process->terminated = true;
    process->exit_code = code;
    process->cv.notify_all();
    return TRUE;
}

// Reads STILL_ACTIVE until the program finishes or is terminated.
BOOL WINAPI fake_GetExitCodeProcess(HANDLE h, LPDWORD code) {
    const auto process = process_of(h);
    if (!process)
        return fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> lock(process->mutex);
    *code = process->exit_code;
    return TRUE;
}

// --- setup API and configuration manager ------------------------------------------------------

DeviceSet* set_of(HDEVINFO h) {
    // An HDEVINFO is the DeviceSet pointer itself, created and deleted by the class calls.
    return static_cast<DeviceSet*>(h);
}

// Compares GUIDs byte for byte.
bool same(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Only these three interface classes lead to a node's interfaces, and any other class finds none.
const GUID kHostControllerClass = {
    0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};
const GUID kDisk = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kCdRom = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// Gives the node's interface path for the class, or null when the node has none of that class.
const std::wstring* interface_of(const DeviceNode& n, const GUID& cls) {
    if (same(cls, kHostControllerClass) && !n.controller_interface.empty())
        return &n.controller_interface;
    if (same(cls, kDisk) && !n.disk_interface.empty())
        return &n.disk_interface;
    if (same(cls, kCdRom) && !n.cdrom_interface.empty())
        return &n.cdrom_interface;
    return nullptr;
}

// Without DIGCF_PRESENT, unplugged nodes are kept. With DIGCF_DEVICEINTERFACE, DIGCF_ALLCLASSES
// keeps nodes with any interface, other_interface included, and otherwise only nodes with an
// interface of cls. Without DIGCF_DEVICEINTERFACE, the class does not filter at all.
HDEVINFO WINAPI fake_SetupDiGetClassDevsW(const GUID* cls, PCWSTR, HWND, DWORD flags) {
    std::lock_guard<std::mutex> lock(st().mutex);
    auto* set = new DeviceSet;
    for (std::size_t i = 0; i < st().nodes.size(); ++i) {
        const DeviceNode& n = st().nodes[i];
        const bool any_interface = !n.controller_interface.empty() || !n.disk_interface.empty() ||
                                   !n.cdrom_interface.empty() || n.other_interface;
        bool take = n.present || (flags & DIGCF_PRESENT) == 0;
        if (take && (flags & DIGCF_DEVICEINTERFACE))
            take = (flags & DIGCF_ALLCLASSES) ? any_interface : cls && interface_of(n, *cls);
        if (take)
            set->nodes.push_back(static_cast<DEVINST>(i + 1));
    }
    ++st().device_sets;
    return set;
}

BOOL WINAPI fake_SetupDiDestroyDeviceInfoList(HDEVINFO h) {
    std::lock_guard<std::mutex> lock(st().mutex);
    delete set_of(h);
    --st().device_sets;
    return TRUE;
}

// No lock is taken, because only the set, owned by the caller, is read.
BOOL WINAPI fake_SetupDiEnumDeviceInfo(HDEVINFO h, DWORD index, PSP_DEVINFO_DATA info) {
    if (info->cbSize != sizeof(SP_DEVINFO_DATA))
        return fail(ERROR_INVALID_USER_BUFFER);
    const DeviceSet* set = set_of(h);
    if (index >= set->nodes.size())
        return fail(ERROR_NO_MORE_ITEMS);
    info->DevInst = set->nodes[index];
    return TRUE;
}

// With a device given, only that node is searched, and otherwise the whole set is. index counts
// only nodes that have an interface of cls, so index 1 is the second such node.
BOOL WINAPI fake_SetupDiEnumDeviceInterfaces(HDEVINFO h, PSP_DEVINFO_DATA device, const GUID* cls,
                                             DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
    std::lock_guard<std::mutex> lock(st().mutex);
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return fail(ERROR_INVALID_USER_BUFFER);
    std::vector<DEVINST> candidates;
    if (device != nullptr)
        candidates.push_back(device->DevInst);
    else
        candidates = set_of(h)->nodes;
    std::vector<DEVINST> with;
    for (DEVINST d : candidates) {
        if (interface_of(st().nodes[d - 1], *cls))
            with.push_back(d);
    }
    if (index >= with.size())
        return fail(ERROR_NO_MORE_ITEMS);
    data->InterfaceClassGuid = *cls;
    data->Flags = SPINT_ACTIVE;
    // Which node and class the detail request is about.
    data->Reserved = with[index] * 4 + (same(*cls, kDisk) ? 1 : same(*cls, kCdRom) ? 2 : 0);
    return TRUE;
}

BOOL WINAPI fake_SetupDiGetDeviceInterfaceDetailW(HDEVINFO, PSP_DEVICE_INTERFACE_DATA data,
                                                  PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail,
                                                  DWORD size, PDWORD required,
                                                  PSP_DEVINFO_DATA owner) {
    std::lock_guard<std::mutex> lock(st().mutex);
    // Decodes Reserved from fake_SetupDiEnumDeviceInterfaces: 21 / 4 = 5 and 21 % 4 = 1 give node
    // 5's disk interface.
    const DEVINST node = static_cast<DEVINST>(data->Reserved / 4);
    const DeviceNode& n = st().nodes[node - 1];
    const int kind = static_cast<int>(data->Reserved % 4);
    const std::wstring& path = kind == 1   ? n.disk_interface
                               : kind == 2 ? n.cdrom_interface
                                           : n.controller_interface;
    // The size needed is the offset of DevicePath plus the path's characters and terminator, in
    // bytes.
    const DWORD need = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                          (path.size() + 1) * sizeof(wchar_t));
    // required is written before the buffer is checked, so the usual first call with no buffer
    // learns the size and fails with ERROR_INSUFFICIENT_BUFFER.
    if (required != nullptr)
        *required = need;
    if (detail == nullptr || size < need)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return fail(ERROR_INVALID_USER_BUFFER);
    if (owner != nullptr) {
        if (owner->cbSize != sizeof(SP_DEVINFO_DATA))
            return fail(ERROR_INVALID_USER_BUFFER);
        owner->DevInst = node;
    }
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    return TRUE;
}

// Answers the driver key, the description and the hardware id. An unsupported property, or one
// empty for this node, fails with ERROR_INVALID_DATA.
BOOL WINAPI fake_SetupDiGetDeviceRegistryPropertyW(HDEVINFO, PSP_DEVINFO_DATA device,
                                                   DWORD property, PDWORD type, PBYTE buffer,
                                                   DWORD size, PDWORD required) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const DeviceNode& n = st().nodes[device->DevInst - 1];
    std::wstring value;
    DWORD kind = REG_SZ;
    switch (property) {
    case SPDRP_DRIVER:
        value = n.driver_key;
        break;
    case SPDRP_DEVICEDESC:
        value = n.description;
        break;
    case SPDRP_HARDWAREID:
        value = n.hardware_id;
        kind = REG_MULTI_SZ;
        break;
    default:
        break;
    }
    if (value.empty())
        return fail(ERROR_INVALID_DATA);
    value.push_back(L'\0');
    // A REG_MULTI_SZ gets a second NUL that ends the list. Hardware id "hub:X" (5 characters) then
    // needs 7 characters, which is 14 bytes.
    if (kind == REG_MULTI_SZ)
        value.push_back(L'\0');
    const DWORD need = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (required != nullptr)
        *required = need;
    if (type != nullptr)
        *type = kind;
    if (buffer == nullptr || size < need)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, value.data(), need);
    return TRUE;
}

// required and size count characters including the terminator.
BOOL WINAPI fake_SetupDiGetDeviceInstanceIdW(HDEVINFO, PSP_DEVINFO_DATA device, PWSTR buffer,
                                             DWORD size, PDWORD required) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const std::wstring& id = st().nodes[device->DevInst - 1].instance_id;
    if (required != nullptr)
        *required = static_cast<DWORD>(id.size() + 1);
    if (id.size() + 1 > size)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, id.c_str(), (id.size() + 1) * sizeof(wchar_t));
    return TRUE;
}

// Matches the instance id in any case, and only among present nodes.
CONFIGRET WINAPI fake_CM_Locate_DevNodeW(PDEVINST node, DEVINSTID_W id, ULONG) {
    std::lock_guard<std::mutex> lock(st().mutex);
    for (std::size_t i = 0; i < st().nodes.size(); ++i) {
        if (st().nodes[i].present && lower(st().nodes[i].instance_id) == lower(id)) {
            *node = static_cast<DEVINST>(i + 1);
            return CR_SUCCESS;
        }
    }
    return CR_NO_SUCH_DEVNODE;
}

// Gives the first child in the order add_node linked them, whether or not that child is still
// present.
CONFIGRET WINAPI fake_CM_Get_Child(PDEVINST child, DEVINST node, ULONG) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const DeviceNode& n = st().nodes[node - 1];
    if (n.children.empty())
        return CR_NO_SUCH_DEVNODE;
    *child = n.children.front();
    return CR_SUCCESS;
}

// Gives the next child in the parent's list. The last child, and a node without a parent, have no
// sibling.
CONFIGRET WINAPI fake_CM_Get_Sibling(PDEVINST sibling, DEVINST node, ULONG) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const DEVINST parent = st().nodes[node - 1].parent;
    if (parent == 0)
        return CR_NO_SUCH_DEVNODE;
    const auto& siblings = st().nodes[parent - 1].children;
    const auto it = std::find(siblings.begin(), siblings.end(), node);
    if (it == siblings.end() || it + 1 == siblings.end())
        return CR_NO_SUCH_DEVNODE;
    *sibling = *(it + 1);
    return CR_SUCCESS;
}

// An unplugged node fails with CR_NO_SUCH_DEVINST, which differs from a node that simply has no
// parent.
CONFIGRET WINAPI fake_CM_Get_Parent(PDEVINST parent, DEVINST node, ULONG) {
    std::lock_guard<std::mutex> lock(st().mutex);
    if (!st().nodes[node - 1].present)
        return CR_NO_SUCH_DEVINST;
    const DEVINST p = st().nodes[node - 1].parent;
    if (p == 0)
        return CR_NO_SUCH_DEVNODE;
    *parent = p;
    return CR_SUCCESS;
}

// size counts characters including the terminator.
CONFIGRET WINAPI fake_CM_Get_Device_IDW(DEVINST node, PWSTR buffer, ULONG size, ULONG) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const std::wstring& id = st().nodes[node - 1].instance_id;
    if (id.size() + 1 > size)
        return CR_BUFFER_SMALL;
    std::memcpy(buffer, id.c_str(), (id.size() + 1) * sizeof(wchar_t));
    return CR_SUCCESS;
}

// --- window, messages, notifications ----------------------------------------------------------

ATOM WINAPI fake_RegisterClassExW(const WNDCLASSEXW* cls) {
    // Only one class is remembered, and a later registration replaces the procedure and name. A
    // failed call returns 0 as its atom.
    std::lock_guard<std::mutex> lock(st().mutex);
    if (cls->cbSize != sizeof(WNDCLASSEXW) || cls->lpfnWndProc == nullptr)
        return static_cast<ATOM>(fail(ERROR_INVALID_PARAMETER));
    st().window_procedure = cls->lpfnWndProc;
    st().window_class = cls->lpszClassName;
    return 0xC001;
}

BOOL WINAPI fake_UnregisterClassW(LPCWSTR, HINSTANCE) {
    return TRUE;
}

HWND WINAPI fake_CreateWindowExW(DWORD, LPCWSTR cls, LPCWSTR, DWORD, int, int, int, int,
                                 HWND parent, HMENU, HINSTANCE, LPVOID) {
    std::lock_guard<std::mutex> lock(st().mutex);
    // Only a message-only window of the registered class is expected: nothing may need a display.
    if (parent != HWND_MESSAGE || st().window_class != cls) {
        t_last_error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    // There is a single fixed window handle, which later calls compare against.
    st().window = reinterpret_cast<HWND>(0x7000);
    return st().window;
}

// Marks the window destroyed so that posts to it fail. The handle stays recorded, so
// window_created still reports true.
BOOL WINAPI fake_DestroyWindow(HWND window) {
    std::lock_guard<std::mutex> lock(st().mutex);
    if (window != st().window)
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    st().window_destroyed = true;
    return TRUE;
}

LRESULT WINAPI fake_DefWindowProcW(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

// Blocks until a message is posted and always returns TRUE, even for WM_QUIT, so a message loop
// ends only by its own check of the message.
BOOL WINAPI fake_GetMessageW(LPMSG message, HWND, UINT, UINT) {
    std::unique_lock<std::mutex> lock(st().mutex);
    st().queue_cv.wait(lock, [] { return !st().queue.empty(); });
    *message = st().queue.front();
    st().queue.pop_front();
    return TRUE;
}

// The procedure is read under the lock and called without it, so it may call other fakes, such as
// PostMessageW, that take the lock.
LRESULT WINAPI fake_DispatchMessageW(const MSG* message) {
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        procedure = st().window_procedure;
    }
    return procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

// Posts to any other window, or after DestroyWindow, fail. Otherwise the message is queued and a
// blocked GetMessageW wakes.
BOOL WINAPI fake_PostMessageW(HWND window, UINT message, WPARAM w, LPARAM l) {
    std::lock_guard<std::mutex> lock(st().mutex);
    if (window != st().window || st().window_destroyed)
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    MSG m{};
    m.hwnd = window;
    m.message = message;
    m.wParam = w;
    m.lParam = l;
    st().queue.push_back(m);
    st().queue_cv.notify_all();
    return TRUE;
}

// Accepts only device interface filters sent to the fake window as window notifications. Each
// registered class is recorded in order, and the handle is 0x9000 plus the number of registrations
// so far.
HDEVNOTIFY WINAPI fake_RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const auto* f = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    if (recipient != st().window || flags != DEVICE_NOTIFY_WINDOW_HANDLE ||
        f->dbcc_size != sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) ||
        f->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        t_last_error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    st().registered.push_back(f->dbcc_classguid);
    ++st().live_registrations;
    return reinterpret_cast<HDEVNOTIFY>(0x9000 + st().registered.size());
}

// The handle is not checked, so only the live count tells whether every registration was undone.
BOOL WINAPI fake_UnregisterDeviceNotification(HDEVNOTIFY) {
    std::lock_guard<std::mutex> lock(st().mutex);
    --st().live_registrations;
    return TRUE;
}

// A nonzero random_status forces that failure. Otherwise the call needs a null algorithm and the
// system-preferred flag. Byte i is 0xA5 ^ i, so the output starts A5 A4 A7 and is the same on
// every run.
NTSTATUS WINAPI fake_BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR out, ULONG size,
                                     ULONG flags) {
    if (g_fake->random_status != 0)
        return g_fake->random_status;
    if (algorithm != nullptr || flags != BCRYPT_USE_SYSTEM_PREFERRED_RNG)
        return static_cast<NTSTATUS>(0xC000000D); // STATUS_INVALID_PARAMETER
    for (ULONG i = 0; i < size; ++i)
        out[i] = static_cast<UCHAR>(0xA5 ^ i);
    return 0;
}

} // namespace

// g_fake is set before add_volume because add_volume calls name_of, which reaches the state
// through st(). Each KVL_FAKE expansion stores one fake_ function into api_.
FakeWin32::FakeWin32() : state_(std::make_unique<State>()) {
    g_fake = this;
#define KVL_FAKE(name) api_.name = &fake_##name;
    KVL_WIN32_FUNCTIONS(KVL_FAKE)
#undef KVL_FAKE
    // The system's own volume: disk 0, where the Windows folder is.
    Volume system;
    system.device_number = 0;
    system.label = L"Windows";
    system.file_system = L"NTFS";
    system.root_files = {L"pagefile.sys"};
    add_volume('C', system);
}

// Joining waits for each started program to finish. A runner still waiting for its standard input
// waits until that pipe's write ends are closed, so they must be closed first.
FakeWin32::~FakeWin32() {
    for (const auto& process : state_->processes) {
        if (process->runner.joinable())
            process->runner.join();
    }
    g_fake = nullptr;
}

// Gives a reference into the node vector without a lock. A later add_node may move the vector and
// invalidate the reference.
DeviceNode& FakeWin32::node(DEVINST id) {
    return state_->nodes.at(id - 1);
}

// A second handler for the same path replaces the first.
void FakeWin32::add_device(const std::wstring& path, IoctlHandler handler) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->devices[path] = std::move(handler);
}

void FakeWin32::refuse_open(const std::wstring& path, DWORD error) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->refused[path] = error;
}

std::vector<std::wstring> FakeWin32::opened_paths() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->opened;
}

int FakeWin32::open_handles() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<int>(state_->objects.size());
}

int FakeWin32::open_device_sets() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->device_sets;
}

// The new node's id is the vector size after the push, so the first node is 1. It is linked into
// its parent's children, which means the parent must already exist.
DEVINST FakeWin32::add_node(DeviceNode node) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->nodes.push_back(std::move(node));
    const DEVINST id = static_cast<DEVINST>(state_->nodes.size());
    const DEVINST parent = state_->nodes.back().parent;
    if (parent != 0)
        state_->nodes[parent - 1].children.push_back(id);
    return id;
}

namespace {

// The handler holds st().mutex while it runs, which is why fake_DeviceIoControl calls it without
// the lock. Node information reports the port count. Every other code reads a 1-based port number
// from the first ULONG of the input and rejects 0 or numbers past the last port.
IoctlHandler hub_handler(const std::wstring& name) {
    return [name](DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                  DWORD* returned) -> DWORD {
        std::lock_guard<std::mutex> lock(st().mutex);
        const Hub& hub = st().hubs.at(name);
        if (code == IOCTL_USB_GET_NODE_INFORMATION) {
            if (out_size < sizeof(USB_NODE_INFORMATION))
                return ERROR_INSUFFICIENT_BUFFER;
            auto* info = static_cast<USB_NODE_INFORMATION*>(out);
            *info = {};
            info->NodeType = UsbHub;
            info->u.HubInformation.HubDescriptor.bNumberOfPorts =
                static_cast<UCHAR>(hub.ports.size());
            *returned = sizeof(USB_NODE_INFORMATION);
            return 0;
        }
        if (in_size < sizeof(ULONG))
            return ERROR_INVALID_PARAMETER;
        ULONG port = 0;
        std::memcpy(&port, in, sizeof port);
        if (port < 1 || port > hub.ports.size())
            return ERROR_INVALID_PARAMETER;
        const DEVINST attached = hub.ports[port - 1];
        switch (code) {
        case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX: {
            // Ports marked by fail_port fail this query, and only this one.
            if (hub.port_fails[port - 1])
                return ERROR_GEN_FAILURE;
            if (out_size < sizeof(USB_NODE_CONNECTION_INFORMATION_EX))
                return ERROR_INSUFFICIENT_BUFFER;
            auto* info = static_cast<USB_NODE_CONNECTION_INFORMATION_EX*>(out);
            std::memset(info, 0, sizeof *info);
            info->ConnectionIndex = port;
            info->ConnectionStatus = attached ? DeviceConnected : NoDeviceConnected;
            info->DeviceIsHub = hub.port_is_hub[port - 1];
            *returned = sizeof *info;
            return 0;
        }
        // The older connection query always fails, so callers must use the EX form.
        case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION:
            return ERROR_GEN_FAILURE;
        case IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME:
            if (!attached)
                return ERROR_DEVICE_NOT_CONNECTED;
            // The driver key name follows the ULONG ConnectionIndex, hence length_at =
            // sizeof(ULONG).
            return answer_name(out, out_size, sizeof(ULONG), st().nodes[attached - 1].driver_key,
                               returned);
        case IOCTL_USB_GET_NODE_CONNECTION_NAME:
            // A port without a hub gives an empty name.
            return answer_name(out, out_size, sizeof(ULONG), hub.child_hub[port - 1], returned);
        default:
            return ERROR_INVALID_FUNCTION;
        }
    };
}

} // namespace

// Controllers are numbered from 1. Each gets a controller node and a root hub node beneath it
// whose hardware id is "hub:" plus the hub name, which is how hub_node finds it. All root hub
// ports start empty.
std::wstring FakeWin32::add_controller(const std::wstring& description, int ports) {
    const int n = ++state_->controllers;
    DeviceNode hc;
    hc.instance_id = L"PCI\\VEN_8086&DEV_A36D\\" + std::to_wstring(n);
    hc.driver_key = L"{36fc9e60-c465-11cf-8056-444553540000}\\000" + std::to_wstring(n);
    hc.description = description;
    hc.controller_interface = L"\\\\?\\pci#ven_8086&dev_a36d#" + std::to_wstring(n) +
                              L"#{3abf6f2d-71c4-462a-8a92-1e6861e6af27}";
    const DEVINST hc_node = add_node(hc);
    const std::wstring root_name =
        L"USB#ROOT_HUB30#" + std::to_wstring(n) + L"#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
    DeviceNode root;
    root.hardware_id = L"hub:" + root_name;
    root.instance_id = L"USB\\ROOT_HUB30\\" + std::to_wstring(n);
    root.driver_key = L"{36fc9e60-c465-11cf-8056-444553540000}\\010" + std::to_wstring(n);
    root.description = L"USB Root Hub (USB 3.0)";
    root.parent = hc_node;
    add_node(root);
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        Hub hub;
        hub.name = root_name;
        hub.ports.assign(ports, 0);
        hub.port_is_hub.assign(ports, false);
        hub.child_hub.assign(ports, L"");
        hub.port_fails.assign(ports, false);
        state_->hubs[root_name] = hub;
    }
    const std::wstring key = hc.driver_key;
    // The controller's interface answers its driver key and its root hub's name. Both names start
    // at offset 0 because these answers have no leading field.
    add_device(hc.controller_interface,
               [key, root_name](DWORD code, void*, DWORD, void* out, DWORD out_size,
                                DWORD* returned) -> DWORD {
                   if (code == IOCTL_GET_HCD_DRIVERKEY_NAME)
                       return answer_name(out, out_size, 0, key, returned);
                   if (code == IOCTL_USB_GET_ROOT_HUB_NAME)
                       return answer_name(out, out_size, 0, root_name, returned);
                   return ERROR_INVALID_FUNCTION;
               });
    add_device(L"\\\\.\\" + root_name, hub_handler(root_name));
    return root_name;
}

namespace {

// Finds the node whose hardware id is "hub:" plus the hub name, or 0 when none has it, which
// leaves a device added under an unknown name without a parent.
DEVINST hub_node(FakeWin32& fake, const std::wstring& hub) {
    // The hub's own node: the root hub follows its controller, an external hub is recorded.
    std::lock_guard<std::mutex> lock(st().mutex);
    for (std::size_t i = 0; i < st().nodes.size(); ++i) {
        if (st().nodes[i].hardware_id == L"hub:" + hub)
            return static_cast<DEVINST>(i + 1);
    }
    (void)fake;
    return 0;
}

} // namespace

// The serial numbers devices, and it sets their instance ids and driver keys. The hub and port
// must exist, since at() throws for an unknown hub name or a port outside 1 to the hub's port
// count.
DEVINST FakeWin32::add_usb_device(const std::wstring& hub, int port,
                                  const std::wstring& description) {
    const int serial = ++state_->hub_serial;
    DeviceNode device;
    device.instance_id =
        L"USB\\VID_3311&PID_44" + std::to_wstring(10 + serial) + L"\\SN" + std::to_wstring(serial);
    device.driver_key =
        L"{36fc9e60-c465-11cf-8056-444553540000}\\01" + std::to_wstring(10 + serial);
    device.description = description;
    device.parent = hub_node(*this, hub);
    const DEVINST id = add_node(device);
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->hubs.at(hub).ports.at(port - 1) = id;
    return id;
}

// The hub is first added as an ordinary USB device, then tagged with a hub hardware id. Its
// parent's port is marked as a hub and given the new name, which contains the DEVINST, so every
// hub's name is distinct.
std::wstring FakeWin32::add_hub(const std::wstring& parent_hub, int port, int ports) {
    const DEVINST id = add_usb_device(parent_hub, port, L"Generic USB Hub");
    const std::wstring name = L"USB#VID_05E3&PID_0610#" + std::to_wstring(id) +
                              L"#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->nodes[id - 1].hardware_id = L"hub:" + name;
        Hub& parent = state_->hubs.at(parent_hub);
        parent.port_is_hub.at(port - 1) = true;
        parent.child_hub.at(port - 1) = name;
        Hub hub;
        hub.name = name;
        hub.ports.assign(ports, 0);
        hub.port_is_hub.assign(ports, false);
        hub.child_hub.assign(ports, L"");
        hub.port_fails.assign(ports, false);
        state_->hubs[name] = hub;
    }
    add_device(L"\\\\.\\" + name, hub_handler(name));
    return name;
}

namespace {

// The size is the layout header plus one PARTITION_INFORMATION_EX per partition. The table's style
// comes from the first partition, or RAW when there are none, and partition numbers follow list
// order from 1.
DWORD answer_layout(int number, void* out, DWORD out_size, DWORD* returned) {
    std::lock_guard<std::mutex> lock(st().mutex);
    const auto parts = partitions_of(number);
    const std::size_t bytes =
        sizeof(DRIVE_LAYOUT_INFORMATION_EX) + parts.size() * sizeof(PARTITION_INFORMATION_EX);
    if (out_size < bytes)
        return ERROR_INSUFFICIENT_BUFFER;
    std::memset(out, 0, bytes);
    auto* layout = static_cast<DRIVE_LAYOUT_INFORMATION_EX*>(out);
    layout->PartitionStyle = parts.empty() ? PARTITION_STYLE_RAW : parts[0].style;
    layout->PartitionCount = static_cast<DWORD>(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        PARTITION_INFORMATION_EX& p = layout->PartitionEntry[i];
        p.PartitionStyle = static_cast<PARTITION_STYLE>(parts[i].style);
        p.StartingOffset.QuadPart = parts[i].offset;
        p.PartitionNumber = static_cast<DWORD>(i + 1);
        if (parts[i].style == PARTITION_STYLE_MBR)
            p.Mbr.PartitionType = parts[i].mbr_type;
        else
            p.Gpt.PartitionType = parts[i].gpt_type;
    }
    *returned = static_cast<DWORD>(bytes);
    return 0;
}

} // namespace

// The disk or CD-ROM node hangs under the USB device node, with an interface path of its class and
// the given drive number.
DEVINST FakeWin32::add_drive(DEVINST usb_device, bool cdrom, int number) {
    DeviceNode drive;
    const std::wstring n = std::to_wstring(number);
    drive.instance_id = (cdrom ? L"USBSTOR\\CDROM&VEN_OSKAVEL\\" : L"USBSTOR\\DISK&VEN_OSKAVEL\\") +
                        std::to_wstring(usb_device) + L"&" + n;
    drive.description = cdrom ? L"Oskavel CD-ROM" : L"Oskavel Disk";
    drive.parent = usb_device;
    const std::wstring path = std::wstring(L"\\\\?\\usbstor#") + (cdrom ? L"cdrom" : L"disk") +
                              L"#" + std::to_wstring(usb_device) + L"&" + n +
                              (cdrom ? L"#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}"
                                     : L"#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    (cdrom ? drive.cdrom_interface : drive.disk_interface) = path;
    drive.drive_number = number;
    const DEVINST id = add_node(drive);
    add_device(path,
               [cdrom, number, id](DWORD code, void*, DWORD, void* out, DWORD out_size,
                                   DWORD* returned) -> DWORD {
                   {
                       std::lock_guard<std::mutex> lock(st().mutex);
                       // Once the node is unplugged, every request on a handle still open fails
                       // with ERROR_DEVICE_NOT_CONNECTED.
                       if (!st().nodes[id - 1].present)
                           return ERROR_DEVICE_NOT_CONNECTED;
                   }
                   // Only disks answer the layout request. Both kinds answer the device number
                   // request, and everything else is ERROR_INVALID_FUNCTION.
                   if (code == IOCTL_DISK_GET_DRIVE_LAYOUT_EX && !cdrom)
                       return answer_layout(number, out, out_size, returned);
                   if (code != IOCTL_STORAGE_GET_DEVICE_NUMBER)
                       return ERROR_INVALID_FUNCTION;
                   if (out_size < sizeof(STORAGE_DEVICE_NUMBER))
                       return ERROR_INSUFFICIENT_BUFFER;
                   auto* d = static_cast<STORAGE_DEVICE_NUMBER*>(out);
                   d->DeviceType = cdrom ? FILE_DEVICE_CD_ROM : FILE_DEVICE_DISK;
                   d->DeviceNumber = static_cast<DWORD>(number);
                   d->PartitionNumber = cdrom ? 0xFFFFFFFF : 0;
                   *returned = sizeof *d;
                   return 0;
               });
    return id;
}

// Marks the node and every node below it as absent. Only a hub port holding the node itself is
// emptied, and descendants stay in their own hubs' port lists. Nodes are kept, so their DEVINSTs
// stay valid.
void FakeWin32::unplug(DEVINST node) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<DEVINST> pending{node};
    while (!pending.empty()) {
        const DEVINST n = pending.back();
        pending.pop_back();
        state_->nodes[n - 1].present = false;
        pending.insert(pending.end(), state_->nodes[n - 1].children.begin(),
                       state_->nodes[n - 1].children.end());
    }
    for (auto& hub : state_->hubs) {
        for (DEVINST& attached : hub.second.ports) {
            if (attached == node)
                attached = 0;
        }
    }
}

// From now on, the connection query on this port fails with ERROR_GEN_FAILURE.
void FakeWin32::fail_port(const std::wstring& hub, int port) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->hubs.at(hub).port_fails.at(port - 1) = true;
}

void FakeWin32::add_program(const std::wstring& application, Program program) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->programs[application] = std::move(program);
}

// Removes the volume's file system entries and both of its device paths, so handles still open
// then read ERROR_DEVICE_NOT_CONNECTED. name_of runs before the volume is erased because it needs
// the entry.
void FakeWin32::remove_volume(char letter) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const int index = letter - 'A';
    const std::wstring name = name_of(index);
    const std::wstring root = fs_key(name);
    for (auto it = state_->fs.begin(); it != state_->fs.end();) {
        if (it->first == root || it->first.rfind(root + L"\\", 0) == 0)
            it = state_->fs.erase(it);
        else
            ++it;
    }
    state_->devices.erase(name.substr(0, name.size() - 1));
    state_->devices.erase(std::wstring(L"\\\\.\\") + static_cast<wchar_t>(letter) + L":");
    state_->volumes.erase(index);
}

// The entry is stored without its parent folders, so later CREATE_NEW or CreateDirectoryW below it
// need those parents added separately.
void FakeWin32::add_file(const std::wstring& path, const std::string& content, bool link) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    State::FsEntry entry;
    entry.content = content;
    entry.reparse = link;
    entry.dir = link; // a link is a junction: a folder that leads elsewhere
    state_->fs[fs_key(path)] = entry;
}

// Gives nullopt for folders and junctions as well as missing paths.
std::optional<std::string> FakeWin32::file(const std::wstring& path) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto it = state_->fs.find(fs_key(path));
    if (it == state_->fs.end() || it->second.dir)
        return std::nullopt;
    return it->second.content;
}

// Lists the keys of every entry at any depth below the folder, folders included, relative to it
// and in lower case.
std::vector<std::wstring> FakeWin32::files_under(const std::wstring& folder) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const std::wstring root = fs_key(folder);
    std::vector<std::wstring> found;
    for (const auto& e : state_->fs) {
        if (e.first.rfind(root + L"\\", 0) == 0)
            found.push_back(e.first.substr(root.size() + 1));
    }
    return found;
}

std::vector<std::pair<std::wstring, std::wstring>> FakeWin32::labels_set() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->labels_set;
}

void FakeWin32::set_exit_code(const std::wstring& application, DWORD code) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->exit_codes[application] = code;
}

void FakeWin32::set_partitions(int disk_number, std::vector<Partition> partitions) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->partitions[disk_number] = std::move(partitions);
}

std::wstring FakeWin32::volume_name(char letter) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return name_of(letter - 'A');
}

// Gives the same kernel name that fake_QueryDosDeviceW reports for the letter.
std::wstring FakeWin32::kernel_name(char letter) const {
    return L"\\Device\\HarddiskVolume" + std::to_wstring(letter - 'A' + 1);
}

std::vector<StartedProgram> FakeWin32::started_programs() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->started;
}

// A volume added at a letter already in use replaces it. The root folder is created under its GUID
// name, and the handler looks the volume up on each call, so later changes to the state are seen.
void FakeWin32::add_volume(char letter, Volume volume) {
    const int index = letter - 'A';
    std::wstring name;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->volumes[index] = volume;
        name = name_of(index);
        State::FsEntry root;
        root.dir = true;
        state_->fs[fs_key(name)] = root;
    }
    const IoctlHandler handler = [index](DWORD code, void*, DWORD, void* out, DWORD out_size,
                                         DWORD* returned) -> DWORD {
        std::lock_guard<std::mutex> lock(st().mutex);
        const Volume& v = st().volumes.at(index);
        if (code == IOCTL_STORAGE_GET_DEVICE_NUMBER) {
            if (out_size < sizeof(STORAGE_DEVICE_NUMBER))
                return ERROR_INSUFFICIENT_BUFFER;
            auto* d = static_cast<STORAGE_DEVICE_NUMBER*>(out);
            d->DeviceType = static_cast<DEVICE_TYPE>(v.device_type);
            d->DeviceNumber = static_cast<DWORD>(v.device_number);
            // Every volume reports partition number 1.
            d->PartitionNumber = 1;
            *returned = sizeof *d;
            return 0;
        }
        if (code == IOCTL_DISK_GET_PARTITION_INFO_EX) {
            if (out_size < sizeof(PARTITION_INFORMATION_EX))
                return ERROR_INSUFFICIENT_BUFFER;
            auto* p = static_cast<PARTITION_INFORMATION_EX*>(out);
            *p = {};
            p->PartitionStyle = static_cast<PARTITION_STYLE>(v.partition_style);
            *returned = sizeof *p;
            return 0;
        }
        // The header's one extent is the volume's own disk, and more_disks adds one extent each.
        // With more_disks {3}, the count is 2 and the size is the header plus one DISK_EXTENT.
        if (code == IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS) {
            const std::size_t count = 1 + v.more_disks.size();
            const std::size_t bytes =
                sizeof(VOLUME_DISK_EXTENTS) + (count - 1) * sizeof(DISK_EXTENT);
            if (out_size < bytes)
                return ERROR_MORE_DATA;
            auto* e = static_cast<VOLUME_DISK_EXTENTS*>(out);
            std::memset(e, 0, bytes);
            e->NumberOfDiskExtents = static_cast<DWORD>(count);
            e->Extents[0].DiskNumber = static_cast<DWORD>(v.device_number);
            for (std::size_t i = 0; i < v.more_disks.size(); ++i)
                e->Extents[i + 1].DiskNumber = static_cast<DWORD>(v.more_disks[i]);
            *returned = static_cast<DWORD>(bytes);
            return 0;
        }
        // Locking fails while the volume is marked in use, and unlocking always succeeds.
        if (code == FSCTL_LOCK_VOLUME)
            return v.in_use ? DWORD{ERROR_ACCESS_DENIED} : DWORD{0};
        if (code == FSCTL_UNLOCK_VOLUME)
            return 0;
        return ERROR_INVALID_FUNCTION;
    };
    // Only lettered volumes also answer at \\.\X:. Every volume answers at its GUID name without
    // the trailing backslash.
    if (volume.lettered)
        add_device(std::wstring(L"\\\\.\\") + static_cast<wchar_t>(letter) + L":", handler);
    add_device(name.substr(0, name.size() - 1), handler);
}

bool FakeWin32::window_created() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->window != nullptr;
}

HWND FakeWin32::message_window() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->window;
}

std::vector<GUID> FakeWin32::registered_classes() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->registered;
}

int FakeWin32::live_registrations() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->live_registrations;
}

// Builds a device interface broadcast whose dbcc_size counts up to the end of the path's
// terminator. The buffer is at least the full structure size, so a short path still leaves every
// field inside it.
void FakeWin32::send_device_change(WPARAM event, const GUID& interface_class,
                                   const std::wstring& path) {
    const std::size_t size =
        offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * sizeof(wchar_t);
    std::vector<std::uint8_t> bytes(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)), 0);
    auto* message = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    message->dbcc_size = static_cast<DWORD>(size);
    message->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    message->dbcc_classguid = interface_class;
    std::memcpy(message->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    LPARAM data = 0;
    HWND window = nullptr;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The buffer is kept in broadcasts, so the LPARAM pointer stays valid until the fake is
        // destroyed. fake_PostMessageW is called after the lock is released because it takes the
        // same lock.
        state_->broadcasts.push_back(std::move(bytes));
        data = reinterpret_cast<LPARAM>(state_->broadcasts.back().data());
        window = state_->window;
    }
    fake_PostMessageW(window, WM_DEVICECHANGE, event, data);
}

} // namespace fake_win32
