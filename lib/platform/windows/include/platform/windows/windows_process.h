#pragma once
// Runs a system program with its standard input and output redirected to pipes: no shell in
// between, and the program taken from the system folder, never from the working directory or
// the search path. It runs in the system folder, with an environment of its own that holds only
// what a system program needs (nothing of the operator's: no passwords, no search path of theirs).

#include "platform/windows/win32_api.h"

#include <string>
#include <vector>

namespace platform::windows_backend {

struct ProcessOutcome {
    bool started = false;
    bool timed_out = false; // the program was ended after the time-out
    DWORD exit_code = 0;
    std::string output; // standard output and standard error, as the program wrote them
    std::string error;  // why it did not start
};

// The environment a system program gets, one "NAME=value" a string: SystemRoot and windir (the
// Windows folder), SystemDrive, PATH (the system folder and the Windows folder), TEMP and TMP
// (the Windows folder's Temp). Empty when the folders cannot be found.
std::vector<std::wstring> minimal_environment(const Win32Api& api);

// Starts `<system folder>\<program>` in the system folder with minimal_environment(), writes
// `input` to its standard input, closes it, and waits up to `timeout_ms` for the program to end.
ProcessOutcome run_system_program(const Win32Api& api, const std::wstring& program,
                                  const std::string& input, DWORD timeout_ms);

} // namespace platform::windows_backend
