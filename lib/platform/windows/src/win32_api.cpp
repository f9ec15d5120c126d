/*
 * Builds, once and on first use, the function table whose every listed entry points at the system
 * function of the same name.
 */
#include "platform/windows/win32_api.h"

namespace platform::windows_backend {

const Win32Api& system_win32() {
    static const Win32Api api = [] {
        Win32Api a;
#define KVL_WIN32_SYSTEM(name) a.name = &::name;
        KVL_WIN32_FUNCTIONS(KVL_WIN32_SYSTEM)
#undef KVL_WIN32_SYSTEM
        return a;
    }();
    return api;
}

} // namespace platform::windows_backend
