#pragma once
// Formatting with diskpart: the script of diskpart_script.h on its standard input, in two runs,
// then SetVolumeLabelW on the volume name ("\\?\Volume{...}\") of the volume the disk got (no
// command interpreter). Before each run (and before the label) the disk number is proven to be
// the identified device's disk (disk_identity.h); a disk that is not is refused with "device
// changed" and the runs stop.
// Before the first run the guard (windows_disk_guard.h) refuses a disk the system uses. Each run
// is judged by each command's own answer and diskpart's exit code (diskpart_run_failure), and the
// finished disk must show a lettered volume of the file system asked for; only then does the
// output carry the completion the caller judges by, and any failure's output never does.

#include "platform/disk_formatter.h"
#include "platform/volume_service.h"
#include "platform/windows/win32_api.h"

#include <memory>

namespace platform::windows_backend {

class WindowsDiskFormatter final : public DiskFormatter {
public:
    // Each program gets `timeout_ms` to finish.
    WindowsDiskFormatter(const Win32Api& api, std::shared_ptr<VolumeService> volumes,
                         DWORD timeout_ms = 30000)
        : api_(api), volumes_(std::move(volumes)), timeout_ms_(timeout_ms) {}

    FormatOutcome format(const FormatRequest& request) override;

private:
    const Win32Api& api_;
    std::shared_ptr<VolumeService> volumes_;
    DWORD timeout_ms_;
};

} // namespace platform::windows_backend
