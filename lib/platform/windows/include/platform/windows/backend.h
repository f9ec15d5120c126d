#pragma once
// The Windows backend: every platform interface on the Win32 services, reached through one
// table of functions (the running system's unless a test gives its own).
//
//     platform::install(platform_windows::make_services());

#include "platform/services.h"
#include "platform/windows/win32_api.h"

namespace platform_windows {

// The table must outlive the services.
platform::Services make_services(
    const platform::windows_backend::Win32Api& api = platform::windows_backend::system_win32());

} // namespace platform_windows
