#include "platform/windows/windows_formatter.h"

#include "platform/diskpart_script.h"
#include "platform/stop.h"
#include "platform/usb_tree.h"
#include "platform/windows/disk_identity.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_device_io.h"
#include "platform/windows/windows_disk_guard.h"
#include "platform/windows/windows_process.h"
#include "platform/windows/windows_volumes.h"

#include <cctype>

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

// Why a diskpart run did not do all it was given; empty when it did.
std::string run_failure(const ProcessOutcome& run, const std::string& script) {
    if (!run.started)
        return "diskpart could not be started";
    if (run.timed_out)
        return "diskpart did not finish in time";
    return diskpart_run_failure(script, run.output, run.exit_code);
}

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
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
    ProvenDisk proven(api_, request.disk_number, request.device.usb_instance_id,
                      recorded_disk_node(request.device.disk_sequence));
    std::string changed = proven.prove();
    if (!changed.empty())
        return fail(changed + "; nothing was touched.");
    // What the system uses, or what belongs to something larger, is never handed to diskpart.
    const std::string refused = refusal_of_disk(api_, request.disk_number);
    if (!refused.empty())
        return fail("refused: " + refused + "; nothing was touched.");
    if (platform::stop_requested())
        return fail("stopped; nothing was touched.");
    // The guard read the disk by its number too: proven again right before diskpart gets it.
    changed = proven.prove();
    if (!changed.empty())
        return fail(changed + "; nothing was touched.");

    // Each run is judged by each command's own answer and by diskpart's exit code.
    const DiskpartRuns runs = diskpart_runs(request);
    const ProcessOutcome prepared =
        run_system_program(api_, L"diskpart.exe", runs.prepare, timeout_ms_);
    transcript += described(prepared, "diskpart");
    const std::string not_prepared = run_failure(prepared, runs.prepare);
    if (!not_prepared.empty())
        return fail(not_prepared + "; " + disk + " was not formatted.");
    if (platform::stop_requested())
        return fail("stopped after " + disk + " was cleaned; it was not formatted.");
    changed = proven.prove();
    if (!changed.empty())
        return fail(changed + "; after the clean nothing more was done (no partition, no format, "
                              "no drive letter).");

    const ProcessOutcome finished =
        run_system_program(api_, L"diskpart.exe", runs.finish, timeout_ms_);
    transcript += described(finished, "diskpart");
    const std::string not_finished = run_failure(finished, runs.finish);
    if (!not_finished.empty())
        return fail(not_finished + "; " + disk + " is not formatted.");

    // The system's own view must agree: a lettered volume with the file system asked for.
    std::string letter;
    for (const VolumeInfo& v : volumes_->volumes(kDeviceTypeDisk, request.disk_number)) {
        if (!v.drive_letter.empty() &&
            same_name(v.file_system, without_line_breaks(request.file_system))) {
            letter = v.drive_letter;
            break;
        }
    }
    if (letter.empty())
        return fail("diskpart reported success, but " + disk + " has no lettered " +
                    without_line_breaks(request.file_system) + " volume.");
    outcome.format_output = transcript + "Format completed: every diskpart command on " + disk +
                            " succeeded (100 percent).\n";
    // The label goes to the volume by its name, which no other volume can take, and straight to
    // the system: no command interpreter reads it (no %VAR% expansion, no program found in the
    // working folder). The letter was found by number, so the name is checked against the disk,
    // and the disk proven again.
    const std::wstring name = volume_name_of(api_, letter);
    if (name.empty()) {
        outcome.label_output = "Not labelled: the volume at " + letter + " has no volume name.\n";
        return outcome;
    }
    const std::string elsewhere = volume_not_on_disk(api_, name, request.disk_number);
    if (!elsewhere.empty()) {
        outcome.label_output = "Not labelled: " + elsewhere + ".\n";
        return outcome;
    }
    changed = proven.prove();
    if (!changed.empty()) {
        outcome.label_output = "Not labelled: " + changed + ".\n";
        return outcome;
    }
    const std::string label = without_line_breaks(request.label);
    if (!api_.SetVolumeLabelW(name.c_str(), widen(label).c_str())) {
        const DWORD e = api_.GetLastError();
        outcome.label_output = "Not labelled: SetVolumeLabelW on " + narrow(name) +
                               " failed (error " + std::to_string(e) + " " +
                               system_message(api_, e) + ").\n";
        return outcome;
    }
    outcome.label_output = "Labelled " + narrow(name) + " (" + letter + ") \"" + label + "\".\n";
    return outcome;
}

} // namespace platform::windows_backend
