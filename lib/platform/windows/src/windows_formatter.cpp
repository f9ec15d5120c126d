#include "platform/windows/windows_formatter.h"

#include "platform/diskpart_script.h"
#include "platform/stop.h"
#include "platform/usb_tree.h"
#include "platform/windows/disk_identity.h"
#include "platform/windows/windows_process.h"

namespace platform::windows_backend {
namespace {

std::string described(const ProcessOutcome& run, const char* program) {
    if (!run.started)
        return std::string(program) + " could not be started: " + run.error + "\n";
    std::string text = run.output;
    if (!text.empty() && text.back() != '\n')
        text += "\n";
    if (run.timed_out)
        text += std::string(program) + " did not finish in time and was ended.\n";
    return text;
}

bool ran_to_its_end(const ProcessOutcome& run) {
    return run.started && !run.timed_out;
}

} // namespace

FormatOutcome WindowsDiskFormatter::format(const FormatRequest& request) {
    FormatOutcome outcome;
    std::string transcript;
    const auto fail = [&](const std::string& reason) {
        outcome.format_output =
            without_completion_marker(transcript + "Format failed: " + reason + "\n");
        return outcome;
    };
    const std::string disk = "disk " + std::to_string(request.disk_number);
    // The system disk is refused here too, whatever the caller checked.
    if (request.disk_number <= 0)
        return fail("refused to format " + disk + ".");

    // diskpart knows the disk only by its number: the number is proven to be the identified
    // device right before each run, and the disk is held open from the first proof to the end.
    ProvenDisk proven(api_, request.disk_number, request.device.usb_instance_id);
    std::string changed = proven.prove();
    if (!changed.empty())
        return fail(changed + "; nothing was touched.");
    if (platform::stop_requested())
        return fail("stopped; nothing was touched.");

    const DiskpartRuns runs = diskpart_runs(request);
    const ProcessOutcome prepared =
        run_system_program(api_, L"diskpart.exe", runs.prepare, timeout_ms_);
    transcript += described(prepared, "diskpart");
    if (!ran_to_its_end(prepared))
        return fail("diskpart did not prepare " + disk + "; it was not formatted.");
    if (platform::stop_requested())
        return fail("stopped after " + disk + " was cleaned; it was not formatted.");
    changed = proven.prove();
    if (!changed.empty())
        return fail(changed + "; after the clean nothing more was done (no partition, no format, "
                              "no drive letter).");

    const ProcessOutcome finished =
        run_system_program(api_, L"diskpart.exe", runs.finish, timeout_ms_);
    transcript += described(finished, "diskpart");
    outcome.format_output = transcript;

    std::string letter;
    for (const VolumeInfo& v : volumes_->volumes(kDeviceTypeDisk, request.disk_number)) {
        if (!v.drive_letter.empty()) {
            letter = v.drive_letter;
            break;
        }
    }
    if (letter.empty())
        return outcome;
    // The letter was found by number too.
    changed = proven.prove();
    if (!changed.empty()) {
        outcome.label_output = "Not labelled: " + changed + ".\n";
        return outcome;
    }
    outcome.label_output = described(
        run_system_program(api_, L"cmd.exe", label_command(letter, request.label), timeout_ms_),
        "cmd");
    return outcome;
}

} // namespace platform::windows_backend
