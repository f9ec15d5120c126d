#include "platform/windows/windows_formatter.h"

#include "platform/diskpart_script.h"
#include "platform/usb_tree.h"
#include "platform/windows/windows_process.h"

namespace platform::windows_backend {
namespace {

std::string described(const ProcessOutcome& run, const char* program) {
    if (!run.started)
        return std::string(program) + " could not be started: " + run.error;
    if (run.timed_out)
        return run.output + "\n" + program + " did not finish in time and was ended.";
    return run.output;
}

} // namespace

FormatOutcome WindowsDiskFormatter::format(const FormatRequest& request) {
    FormatOutcome outcome;
    // The system disk is refused here too, whatever the caller checked.
    if (request.disk_number <= 0) {
        outcome.format_output =
            "Refused to format disk " + std::to_string(request.disk_number) + ".";
        return outcome;
    }
    std::string script;
    for (const std::string& line : diskpart_script(request))
        script += line;
    outcome.format_output =
        described(run_system_program(api_, L"diskpart.exe", script, timeout_ms_), "diskpart");

    std::string letter;
    for (const VolumeInfo& v : volumes_->volumes(kDeviceTypeDisk, request.disk_number)) {
        if (!v.drive_letter.empty()) {
            letter = v.drive_letter;
            break;
        }
    }
    if (letter.empty())
        return outcome;
    outcome.label_output = described(
        run_system_program(api_, L"cmd.exe", label_command(letter, request.label), timeout_ms_),
        "cmd");
    return outcome;
}

} // namespace platform::windows_backend
