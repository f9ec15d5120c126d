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
    return !volumes.empty() && !volumes.front().drive_letter.empty() && volumes.front().read_only;
}

// A completed format prints its percentage; anything short of that is a failed run.
bool reports_completion(const std::string& formatOutput) {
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
        const std::string line = formatOutput.substr(start, end - start);
        if (line.find("failed") != std::string::npos)
            found = line;
        start = end + 1;
    }
    return found;
}

} // namespace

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
        failureCause_.clear();
        path = device_ ? device_->string_data(Dlist::UDK_PATH) : std::string();
        const DrivePath drive = parse_drive_path(path);
        if (drive.type != kDriveTypeDisk || drive.number <= 0) {
            LIB_LOG(LOG_CRITICAL, "Invalid device %s.", path.c_str());
            return kNotAFormattableDisk;
        }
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
        outcome = platform::formatter().format(request);
        LIB_LOG(LOG_DEBUG, "%s", outcome.format_output.c_str());
        if (!outcome.label_output.empty())
            LIB_LOG(LOG_DEBUG, "%s", outcome.label_output.c_str());
    }
    if (!reports_completion(outcome.format_output)) {
        const std::string cause = failure_line(outcome.format_output);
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
    emit send_qFormat_Disk_status(Format_disk_using_diskpart() == kFormatted);
}
