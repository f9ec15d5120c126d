/*
 * Lists every Win32 function the Windows backend uses and gathers them into one struct of function
 * pointers. Each system call then goes through a table: system_win32 returns the one for the
 * running system, and a test can fill its own. The list is an X-macro: KVL_WIN32_FUNCTIONS applies
 * whatever macro it is given to each name. Win32Api expands it into one member per name, whose
 * type is taken from the system's own declaration. Adding a function means adding one X line; the
 * member and its exact signature follow from it.
 */
#pragma once
// Every Win32 function the Windows backend calls, as one table. The backend never calls the
// system directly, so tests can stand in for it with functions that answer like it does (a
// disk that refuses a request, a hub with an empty port, a device that goes away mid-request).

#include <windows.h>
// The headers below need windows.h first.
#include <bcrypt.h>
#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>

namespace platform::windows_backend {

// Each X(name) hands one function name to the macro passed in as X. The backslashes keep the whole
// list one macro, so every line but the last must end with one. Each name must be the exact global
// function declared by the headers above. Character-set APIs are listed in their W form, which
// names the function directly and does not depend on the UNICODE setting.
#define KVL_WIN32_FUNCTIONS(X)                                                                     \
    X(CreateFileW)                                                                                 \
    X(CloseHandle)                                                                                 \
    X(DeviceIoControl)                                                                             \
    X(GetLastError)                                                                                \
    X(FormatMessageW)                                                                              \
    X(OutputDebugStringW)                                                                          \
    X(GetLogicalDrives)                                                                            \
    X(GetSystemDirectoryW)                                                                         \
    X(GetModuleHandleW)                                                                            \
    X(GetVolumeInformationW)                                                                       \
    X(GetWindowsDirectoryW)                                                                        \
    X(FindFirstVolumeW)                                                                            \
    X(FindNextVolumeW)                                                                             \
    X(FindVolumeClose)                                                                             \
    X(GetVolumeNameForVolumeMountPointW)                                                           \
    X(QueryDosDeviceW)                                                                             \
    X(GetFileAttributesW)                                                                          \
    X(RegGetValueW)                                                                                \
    X(SetVolumeLabelW)                                                                             \
    X(CreateDirectoryW)                                                                            \
    X(DeleteFileW)                                                                                 \
    X(GetFileInformationByHandle)                                                                  \
    X(FlushFileBuffers)                                                                            \
    X(CreatePipe)                                                                                  \
    X(SetHandleInformation)                                                                        \
    X(CreateProcessW)                                                                              \
    X(WriteFile)                                                                                   \
    X(ReadFile)                                                                                    \
    X(WaitForSingleObject)                                                                         \
    X(TerminateProcess)                                                                            \
    X(GetExitCodeProcess)                                                                          \
    X(SetupDiGetClassDevsW)                                                                        \
    X(SetupDiEnumDeviceInfo)                                                                       \
    X(SetupDiEnumDeviceInterfaces)                                                                 \
    X(SetupDiGetDeviceInterfaceDetailW)                                                            \
    X(SetupDiGetDeviceRegistryPropertyW)                                                           \
    X(SetupDiGetDeviceInstanceIdW)                                                                 \
    X(SetupDiDestroyDeviceInfoList)                                                                \
    X(CM_Locate_DevNodeW)                                                                          \
    X(CM_Get_Child)                                                                                \
    X(CM_Get_Sibling)                                                                              \
    X(CM_Get_Parent)                                                                               \
    X(CM_Get_Device_IDW)                                                                           \
    X(RegisterClassExW)                                                                            \
    X(UnregisterClassW)                                                                            \
    X(CreateWindowExW)                                                                             \
    X(DestroyWindow)                                                                               \
    X(DefWindowProcW)                                                                              \
    X(GetMessageW)                                                                                 \
    X(DispatchMessageW)                                                                            \
    X(PostMessageW)                                                                                \
    X(RegisterDeviceNotificationW)                                                                 \
    X(UnregisterDeviceNotification)                                                                \
    X(BCryptGenRandom)

// One member per listed function, in list order, each null until a table is filled. A member left
// null must never be called, so a test table has to set every function the code under test
// reaches.
struct Win32Api {
// decltype(&::name) yields the pointer type of the global declaration, calling convention
// included. For example, X(CloseHandle) becomes a member CloseHandle of type BOOL
// (WINAPI*)(HANDLE). The :: prefix reaches the global function even though the member shares its
// name.
#define KVL_WIN32_MEMBER(name) decltype(&::name) name = nullptr;
    // Expanding the list inside the struct is what declares the members; the helper macro is
    // undefined right after so it does not leak into including files.
    KVL_WIN32_FUNCTIONS(KVL_WIN32_MEMBER)
#undef KVL_WIN32_MEMBER
};

// The table of the running system.
const Win32Api& system_win32();

} // namespace platform::windows_backend
