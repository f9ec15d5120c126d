#pragma once
// The update result log: one small CSV file per device in "csv_log", named after its serial
// number, with a header row and one row of values (date, product, serial, firmware versions,
// and "Pass" or "Fail" for every step that ran).
//
// The update worker calls start_reading_device() before a device's steps, and
// finish_reading_image() and write() after them; start() and finish() take the versions as text.

#include "disklist.h"
#include "qcsv.h"

#include <QDate>
#include <QString>

#include <array>
#include <cstdint>

struct ResultLogEntry {
    bool enabled = false;
    int column = 0;
    QString title;
    QString value;
};

class UpdateResultLog {
public:
    enum Column : int {
        COL_DATE = 0,
        COL_PRODUCT = 1,
        COL_SERIAL = 2,
        COL_READ_FW_VERSION = 3,
        COL_WRITE_FW_VERSION = 4,
        COL_FW_RESULT = 5,
        COL_LED_RESULT = 6,
        COL_PG_RESULT = 7,
        COL_BURN_CDROM_RESULT = 8,
        COL_DISK_FORMAT_RESULT = 9,
        COL_PRELOAD_RESULT = 10,
        COL_WRITE_MBR_RESULT = 11,
    };
    static constexpr int kColumnCount = 12;

    // The folder of the result files, relative to the working directory.
    static QString default_folder() { return QStringLiteral("csv_log"); }

    UpdateResultLog();

    // Builds the twelve entries for a job with these step bits (MenuUpdate). Column 3 is "0"
    // when the firmware step runs (the version is about to change); otherwise it is
    // `deviceFwVersion`, the device's "a.b.c" read before the steps, empty when that read failed.
    void start(std::uint32_t menuUpdate, const QString& deviceFwVersion);

    // start() with the device's running firmware version, read through open_fd / close_fd when
    // the firmware step does not run (it would be replaced by "0" otherwise).
    void start_reading_device(std::uint32_t menuUpdate, Dlist::DEVICE_INF& device);

    // Fills the other columns. `imageFwVersion` is the normal firmware image's "a.b.c" (empty
    // when it cannot be read); it is used only when the firmware step ran, column 4 is "0"
    // otherwise. `resultFlags` holds the job_result bits of the steps that passed.
    void finish(const QDate& today, const QString& product, const QString& serial,
                const QString& imageFwVersion, std::uint32_t resultFlags);

    // finish() with today's date and the version read from the normal firmware image at
    // `normalImagePath` when the firmware step ran.
    void finish_reading_image(const QString& product, const QString& serial,
                              const QString& normalImagePath, std::uint32_t resultFlags);

    // "a.b.c" of the firmware the device runs; empty when it cannot be opened or read.
    static QString device_fw_version(Dlist::DEVICE_INF& device);
    // "a.b.c" of a firmware image file's version record; empty when it cannot be read.
    static QString image_fw_version(const QString& path);

    // The titles and the values of the enabled entries, in column order.
    QCSV::Table rows() const;

    // Writes rows() with a default QCSV (",", "\n") into `folder` as a new file named after the
    // serial (QCSV::write_new with csv_base_name): a record of the same serial, or of a serial
    // that maps to the same name, gets the next free name and never replaces another. 0, or -1
    // when the file cannot be written (logged; `error`, when given, names the file and the
    // cause).
    int write(const QString& folder = default_folder(), QString* error = nullptr) const;

    // "<serial>.csv" with every character a file name cannot hold (path separators, : * ? " < >
    // |, control characters) replaced by "_", so the file always lands directly in the folder.
    // The first name tried for the serial's record.
    static QString csv_file_name(const QString& serial);
    // csv_file_name without ".csv"; "no_serial" for a device without a serial.
    static QString csv_base_name(const QString& serial);

    const std::array<ResultLogEntry, kColumnCount>& entries() const { return entries_; }

private:
    std::uint32_t menuUpdate_ = 0;
    std::array<ResultLogEntry, kColumnCount> entries_;
};
