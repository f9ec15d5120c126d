/*
 * Builds one CSV record per device from twelve fixed columns. start() enables the five info
 * columns and the step columns whose MenuUpdate bit is set. finish() fills in the date, product,
 * serial, versions and Pass or Fail. rows() keeps only the enabled columns, and write() saves them
 * under a name made from the serial. The two static tables drive both start() and finish(), so a
 * step's title, selection bit and result bit sit in one row. start() must come before finish(),
 * which reads the menuUpdate_ that start() stored.
 */
#include "update_result_log.h"

#include "fw_version.h"
#include "job_result_flags.h"
#include "sptiupdate.h"
#include "sptiusb_p.h"
#include "tool_settings_record.h"

namespace {

// Ties a step's column to the MenuUpdate bit that enables it and to the result bit that turns it
// into "Pass".
struct StepColumn {
    int column;
    const char* title;
    std::uint32_t selection; // bit of MenuUpdate
    std::uint32_t passed;    // bit of the result flags
};

constexpr StepColumn kStepColumns[] = {
    {UpdateResultLog::COL_FW_RESULT, "FW Update Result", menu_update::kStepFirmware,
     job_result::kFirmware},
    {UpdateResultLog::COL_LED_RESULT, "LED Result", menu_update::kStepLed, job_result::kLed},
    {UpdateResultLog::COL_PG_RESULT, "PG Result", menu_update::kStepPg, job_result::kPg},
    {UpdateResultLog::COL_BURN_CDROM_RESULT, "Burn CDROM Result", menu_update::kStepBurnCdrom,
     job_result::kBurnCdrom},
    {UpdateResultLog::COL_DISK_FORMAT_RESULT, "Disk Format Result", menu_update::kStepDiskFormat,
     job_result::kDiskFormat},
    {UpdateResultLog::COL_PRELOAD_RESULT, "Preload Result", menu_update::kStepPreloadFiles,
     job_result::kPreloadFiles},
    {UpdateResultLog::COL_WRITE_MBR_RESULT, "Write MBR Result", menu_update::kStepWriteMbr,
     job_result::kWriteMbr},
};

struct InfoColumn {
    int column;
    const char* title;
};

// Info columns are enabled for every job, whatever steps run.
constexpr InfoColumn kInfoColumns[] = {
    {UpdateResultLog::COL_DATE, "Date"},
    {UpdateResultLog::COL_PRODUCT, "Product"},
    {UpdateResultLog::COL_SERIAL, "Serial Number"},
    {UpdateResultLog::COL_READ_FW_VERSION, "Read Device FW Version"},
    {UpdateResultLog::COL_WRITE_FW_VERSION, "MP Write FW Version"},
};

bool firmware_step_selected(std::uint32_t menuUpdate) {
    return (menuUpdate & menu_update::kStepFirmware) != 0;
}

// Major 1, minor 15 and third 8 give "1.15.8"; any other fields of the record are not shown.
QString version_text(const FwVersionRecord& v) {
    return QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.third);
}

// Control characters below 0x20 and the nine characters in kForbidden are the ones later replaced
// by "_".
bool unfit_for_file_name(QChar c) {
    static const QString kForbidden = QStringLiteral("\\/:*?\"<>|");
    return c.unicode() < 0x20 || kForbidden.contains(c);
}

} // namespace

// Sets each entry's column index so that entries() is already positioned before the first start().
UpdateResultLog::UpdateResultLog() {
    for (int i = 0; i < kColumnCount; ++i)
        entries_[i].column = i;
}

void UpdateResultLog::start(std::uint32_t menuUpdate, const QString& deviceFwVersion) {
    menuUpdate_ = menuUpdate;
    // Each start() rewrites all twelve entries, so no value from an earlier device carries over.
    for (const InfoColumn& info : kInfoColumns)
        entries_[info.column] = {true, info.column, QString::fromLatin1(info.title), {}};
    // Example: with only the firmware and LED bits set, columns 5 and 6 are enabled. The other
    // five step columns stay in entries_ but rows() drops them, leaving seven CSV columns.
    for (const StepColumn& step : kStepColumns)
        entries_[step.column] = {
            (menuUpdate & step.selection) != 0, step.column, QString::fromLatin1(step.title), {}};
    entries_[COL_READ_FW_VERSION].value =
        firmware_step_selected(menuUpdate) ? QStringLiteral("0") : deviceFwVersion;
    entries_[COL_WRITE_FW_VERSION].value = QStringLiteral("0");
}

void UpdateResultLog::finish(const QDate& today, const QString& product, const QString& serial,
                             const QString& imageFwVersion, std::uint32_t resultFlags) {
    entries_[COL_DATE].value = today.toString(QStringLiteral("M/d/yyyy"));
    entries_[COL_PRODUCT].value = product;
    entries_[COL_SERIAL].value = serial;
    entries_[COL_WRITE_FW_VERSION].value =
        firmware_step_selected(menuUpdate_) ? imageFwVersion : QStringLiteral("0");
    // Every step column gets Pass or Fail, disabled ones too; rows() leaves the disabled ones out.
    for (const StepColumn& step : kStepColumns)
        entries_[step.column].value =
            (resultFlags & step.passed) ? QStringLiteral("Pass") : QStringLiteral("Fail");
}

void UpdateResultLog::start_reading_device(std::uint32_t menuUpdate, Dlist::DEVICE_INF& device) {
    // The device is read only when the firmware step is not selected, since start() puts "0" into
    // that column otherwise.
    start(menuUpdate, firmware_step_selected(menuUpdate) ? QString() : device_fw_version(device));
}

void UpdateResultLog::finish_reading_image(const QString& product, const QString& serial,
                                           const QString& normalImagePath,
                                           std::uint32_t resultFlags) {
    finish(QDate::currentDate(), product, serial,
           firmware_step_selected(menuUpdate_) ? image_fw_version(normalImagePath) : QString(),
           resultFlags);
}

QString UpdateResultLog::device_fw_version(Dlist::DEVICE_INF& device) {
    Dlist::OpenedDevice opened(device);
    if (!opened.is_open())
        return {};
    FwVersionRecord version;
    // A nonzero return from get_fw_ver counts as a failed read and yields an empty version.
    if (SptiUsb_p().get_fw_ver(device, &version) != 0)
        return {};
    return version_text(version);
}

QString UpdateResultLog::image_fw_version(const QString& path) {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t third = 0;
    if (SptiUpdate().get_fw_ver_from_bin(path.toStdString(), &major, &minor, &third) != 0)
        return {};
    // The last two fields of the record are filled with 0; version_text() uses only the first
    // three.
    return version_text({major, minor, third, 0, 0});
}

QCSV::Table UpdateResultLog::rows() const {
    QStringList titles;
    QStringList values;
    // entries_ is kept in column order, so titles and values line up position by position.
    for (const ResultLogEntry& entry : entries_) {
        if (!entry.enabled)
            continue;
        titles << entry.title;
        values << entry.value;
    }
    return {titles, values};
}

int UpdateResultLog::write(const QString& folder, QString* error) const {
    QCSV csv;
    // The name comes from the serial stored by finish(); before finish() that value is empty,
    // which gives "no_serial".
    const int rc = csv.write_new(rows(), csv_base_name(entries_[COL_SERIAL].value), folder);
    // The error text is copied whenever the pointer is given, also when rc is 0.
    if (error)
        *error = csv.last_error();
    return rc;
}

QString UpdateResultLog::csv_file_name(const QString& serial) {
    return csv_base_name(serial) + QStringLiteral(".csv");
}

QString UpdateResultLog::csv_base_name(const QString& serial) {
    // A device that failed before it got a serial still leaves a record, not a hidden ".csv".
    if (serial.isEmpty())
        return QStringLiteral("no_serial");
    QString name = serial;
    // Example: "AB/12:3" becomes "AB_12_3", so the file stays directly in the target folder.
    for (QChar& c : name)
        if (unfit_for_file_name(c))
            c = QLatin1Char('_');
    return name;
}
