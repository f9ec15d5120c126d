/*
 * Runs a program from the system folder with a fixed minimal environment, feeds it text on
 * standard input and collects its standard output and error together. run_system_program builds
 * the program path and environment block from the folders minimal_environment reads, joins two
 * anonymous pipes to the child, writes the input while a second thread reads the output, then
 * waits up to timeout_ms and ends the child if it runs longer. The outcome records whether the
 * child started, whether it timed out, its exit code and all of its output.
 */
#include "platform/windows/windows_process.h"

#include "platform/windows/windows_device_io.h"

#include <thread>
#include <vector>

namespace platform::windows_backend {
namespace {

// Reads GetLastError itself, so it must be called straight after the failing call, before anything
// else can change the error.
std::string failure(const Win32Api& api, const char* what) {
    const DWORD e = api.GetLastError();
    return std::string(what) + " failed (error " + std::to_string(e) + ") " +
           system_message(api, e);
}

// Empty when the call fails or returns more than MAX_PATH, the size it reports when the buffer is
// too small.
std::wstring folder_of(const Win32Api& api, bool windows) {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT n = windows ? api.GetWindowsDirectoryW(folder, MAX_PATH + 1)
                           : api.GetSystemDirectoryW(folder, MAX_PATH + 1);
    return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(folder, n);
}

} // namespace

// Empty unless the Windows folder begins with a drive letter and colon: "C:\Windows" gives
// SystemDrive=C: and TEMP=C:\Windows\Temp. Entries are listed in case-insensitive alphabetical
// order, which the environment block relies on.
std::vector<std::wstring> minimal_environment(const Win32Api& api) {
    const std::wstring windows = folder_of(api, true);
    const std::wstring system = folder_of(api, false);
    if (windows.size() < 2 || windows[1] != L':' || system.empty())
        return {};
    return {
        L"PATH=" + system + L";" + windows, L"SystemDrive=" + windows.substr(0, 2),
        L"SystemRoot=" + windows,           L"TEMP=" + windows + L"\\Temp",
        L"TMP=" + windows + L"\\Temp",      L"windir=" + windows,
    };
}

ProcessOutcome run_system_program(const Win32Api& api, const std::wstring& program,
                                  const std::string& input, DWORD timeout_ms) {
    ProcessOutcome outcome;
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT n = api.GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) {
        outcome.error = failure(api, "GetSystemDirectoryW");
        return outcome;
    }
    const std::wstring system_folder(folder, n);
    // application is a full path, so no search for the program takes place; the command line
    // carries only the program's name.
    const std::wstring application = system_folder + L"\\" + program;
    // The environment block: each variable NUL-terminated, sorted, and one more NUL at the end.
    const std::vector<std::wstring> variables = minimal_environment(api);
    if (variables.empty()) {
        outcome.error = failure(api, "GetWindowsDirectoryW");
        return outcome;
    }
    std::vector<wchar_t> environment;
    for (const std::wstring& v : variables) {
        environment.insert(environment.end(), v.begin(), v.end());
        environment.push_back(L'\0');
    }
    // {"A=1", "B=2"} becomes A=1\0B=2\0\0.
    environment.push_back(L'\0');

    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    // Both pipes are created inheritable; the ends this process keeps are made non-inheritable
    // just below.
    inherit.bInheritHandle = TRUE;
    HANDLE in_read = INVALID_HANDLE_VALUE, in_write = INVALID_HANDLE_VALUE;
    HANDLE out_read = INVALID_HANDLE_VALUE, out_write = INVALID_HANDLE_VALUE;
    if (!api.CreatePipe(&in_read, &in_write, &inherit, 0)) {
        outcome.error = failure(api, "CreatePipe");
        return outcome;
    }
    // ScopedHandle takes each handle at once, so every early return closes what was already
    // created.
    ScopedHandle child_in(api, in_read), our_in(api, in_write);
    if (!api.CreatePipe(&out_read, &out_write, &inherit, 0)) {
        outcome.error = failure(api, "CreatePipe");
        return outcome;
    }
    ScopedHandle our_out(api, out_read), child_out(api, out_write);
    // Only the child's ends are inherited; ours stay here so the pipes close when we close them.
    api.SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    api.SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = out_write;
    PROCESS_INFORMATION process{};
    std::vector<wchar_t> command_line(program.begin(), program.end());
    command_line.push_back(L'\0');
    // Inheriting handles passes the child its pipe ends; CREATE_UNICODE_ENVIRONMENT matches the
    // wchar_t block, and the system folder becomes the working folder.
    if (!api.CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                            system_folder.c_str(), &startup, &process)) {
        outcome.error = failure(api, "CreateProcessW");
        return outcome;
    }
    outcome.started = true;
    ScopedHandle process_handle(api, process.hProcess), thread_handle(api, process.hThread);
    // Our copies of the child's ends are closed, so once the child exits no writer of the output
    // pipe remains and the reader's ReadFile fails, ending its loop.
    child_in.reset();
    child_out.reset();

    // Read while writing, so a program that answers before it has read everything never blocks.
    std::string output;
    std::thread reader([&api, &output, pipe = our_out.get()] {
        char buffer[4096];
        DWORD got = 0;
        // Either a failed read or a zero-byte read ends the loop.
        while (api.ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
            output.append(buffer, got);
    });
    const char* data = input.data();
    std::size_t left = input.size();
    // Partial writes advance through the input; a failing or zero write stops early, such as when
    // the child has already closed its input.
    while (left > 0) {
        DWORD written = 0;
        if (!api.WriteFile(our_in.get(), data, static_cast<DWORD>(left), &written, nullptr) ||
            written == 0)
            break;
        data += written;
        left -= written;
    }
    // Closing our end gives the child end of file on its standard input.
    our_in.reset();

    if (api.WaitForSingleObject(process_handle.get(), timeout_ms) != WAIT_OBJECT_0) {
        outcome.timed_out = true;
        api.TerminateProcess(process_handle.get(), 1);
        // A second wait of up to timeout_ms lets the terminated child finish before its exit code,
        // then 1, is read.
        api.WaitForSingleObject(process_handle.get(), timeout_ms);
    }
    // The program's end closes its end of the pipe, which ends the reader.
    reader.join();
    outcome.output = std::move(output);
    DWORD code = 0;
    // exit_code keeps its default when the code cannot be read.
    if (api.GetExitCodeProcess(process_handle.get(), &code))
        outcome.exit_code = code;
    return outcome;
}

} // namespace platform::windows_backend
