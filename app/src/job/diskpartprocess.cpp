/*
 * Formats one device's disk through the platform formatter. setup stores the device and the three
 * options under mutex_. Format_disk_using_diskpart keeps that lock through validation and the
 * formatter call, so a setup arriving mid-run waits. It then judges the output text outside the
 * lock and stores any failure cause under the lock again. run lets the same pass run on this
 * object's thread and signals whether it formatted.
 */
#include "diskpartprocess.h"

#include "enum_usb_common.h"
#include "lib_log.h"

#include "platform/disk_formatter.h"
#include "platform/services.h"
#include "platform/volume_service.h"

#include <QMutexLocker>

#include <string>
#include <vector>

namespace {

// The drive's first mounted volume, as the device query finds it, is read-only.
bool has_read_only_volume(const DrivePath& drive) {
    const std::vector<platform::VolumeInfo> volumes =
        platform::volumes().volumes(drive.type, drive.number);
    // Only the first volume is considered, and only when it has a drive letter.
    return !volumes.empty() && !volumes.front().drive_letter.empty() && volumes.front().read_only;
}

// A completed format prints its percentage; anything short of that is a failed run.
bool reports_completion(const std::string& formatOutput) {
    // Any "100" anywhere in the output counts as completion.
    return formatOutput.find("100") != std::string::npos;
}

// The formatter's own verdict on a failed run: its last line that says "failed", if any.
std::string failure_line(const std::string& formatOutput) {
    std::string found;
    std::size_t start = 0;
    while (start < formatOutput.size()) {
        std::size_t end = formatOutput.find('\n', start);
        if (end == std::string::npos)
            end = formatOutput.size();
        // A line excludes its '\n' but keeps a trailing '\r'. Later matches overwrite earlier
        // ones, so the last "failed" line is returned.
        const std::string line = formatOutput.substr(start, end - start);
        if (line.find("failed") != std::string::npos)
            found = line;
        start = end + 1;
    }
    return found;
}

std::string last_line(const std::string& text) {
    // Trailing CR and LF are skipped. Example: "a\nb\r\n" gives end 2 and start 1, so substr(2, 1)
    // is "b". Text that is empty or holds only newlines gives an empty result.
    std::size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos)
        return {};
    const std::size_t start = text.find_last_of('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

} // namespace

platform::DeviceIdentity disk_identity_of(const Dlist::DEVICE_INF& device) {
    platform::DeviceIdentity identity;
    // A missing UUID becomes kNoIcUuid and a missing track id becomes 0, so the formatter receives
    // an identity even for sparse records.
    identity.ic_uuid = device.known_ic_uuid().value_or(Dlist::kNoIcUuid);
    identity.track_id = device.known_track_id().value_or(0);
    identity.usb_instance_id = device.string_data(Dlist::UDK_PARENT_INSTANCE_ID);
    std::uint64_t sequence = 0;
    device.userData(Dlist::UDK_DISK_SEQUENCE, sequence);
    identity.disk_sequence = sequence;
    return identity;
}

qFormat_Disk::qFormat_Disk() {
    LIB_LOG(LOG_INFO, "%s", "");
}

qFormat_Disk::~qFormat_Disk() {
    LIB_LOG(LOG_INFO, "%s", "");
}

void qFormat_Disk::setup(Dlist::DEVICE_INF* device, const QString& partitionType,
                         const QString& fileSystem, const QString& volumeLabel) {
    QMutexLocker lock(&mutex_); // waits for a run in progress to finish
    device_ = device;
    partitionType_ = partitionType;
    fileSystem_ = fileSystem;
    volumeLabel_ = volumeLabel;
}

std::int32_t qFormat_Disk::Format_disk_using_diskpart() {
    std::string path;
    platform::FormatOutcome outcome;
    {
        QMutexLocker lock(&mutex_);
        // The cause is cleared first, so a refused or completed run leaves it empty.
        failureCause_.clear();
        path = device_ ? device_->string_data(Dlist::UDK_PATH) : std::string();
        const DrivePath drive = parse_drive_path(path);
        // This rejects disk 0 as well as any path that did not parse as a disk.
        if (drive.type != kDriveTypeDisk || drive.number <= 0) {
            LIB_LOG(LOG_CRITICAL, "Invalid device %s.", path.c_str());
            return kNotAFormattableDisk;
        }
        if (!device_->identity_known()) {
            LIB_LOG(LOG_CRITICAL, "Device identity unknown %s.", path.c_str());
            return kNotAFormattableDisk;
        }
        const std::string conflict = device_->string_data(Dlist::UDK_IDENTITY_CONFLICT);
        if (!conflict.empty()) {
            LIB_LOG(LOG_CRITICAL, "Refused %s: %s", path.c_str(), conflict.c_str());
            return kNotAFormattableDisk;
        }
        // A read-only volume returns kRefusedOrFailed rather than kNotAFormattableDisk, so callers
        // can tell it apart from a bad record.
        if (has_read_only_volume(drive)) {
            LIB_LOG(LOG_CRITICAL, "Device has read only volume %s.", path.c_str());
            return kRefusedOrFailed;
        }
        LIB_LOG(LOG_DEBUG, "Formatting %s ...", path.c_str());

        platform::FormatRequest request;
        request.disk_number = drive.number;
        request.partition_type = partitionType_.toStdString();
        request.file_system = fileSystem_.toStdString();
        request.label = volumeLabel_.toStdString();
        request.device = disk_identity_of(*device_);
        outcome = platform::formatter().format(request);
        LIB_LOG(LOG_DEBUG, "%s", outcome.format_output.c_str());
        if (!outcome.label_output.empty())
            LIB_LOG(LOG_DEBUG, "%s", outcome.label_output.c_str());
    }
    // Only format_output is judged; a failing label step does not change the result.
    if (!reports_completion(outcome.format_output)) {
        // The formatter's verdict, else its last line: which rule refused the disk, or which
        // tool failed, for the operator.
        std::string cause = failure_line(outcome.format_output);
        if (cause.empty())
            cause = last_line(outcome.format_output);
        // If the output gives no line, failureCause_ stays empty even though the run failed.
        if (!cause.empty()) {
            LIB_LOG(LOG_CRITICAL, "%s", cause.c_str());
            QMutexLocker lock(&mutex_);
            failureCause_ = QString::fromStdString(cause);
        }
        LIB_LOG(LOG_CRITICAL, "Runtime failed. %s", path.c_str());
        return kRefusedOrFailed;
    }
    return kFormatted;
}

QString qFormat_Disk::failure_cause() const {
    QMutexLocker lock(&mutex_);
    return failureCause_;
}

void qFormat_Disk::run() {
    // The signal reports true only for kFormatted; both refusal codes report false.
    emit send_qFormat_Disk_status(Format_disk_using_diskpart() == kFormatted);
}
