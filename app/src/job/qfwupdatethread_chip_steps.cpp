// The steps that change what the bridge chip stores: firmware images, LED firmware, and the
// parameter page with its serial number and eFuse UUID.

#include "qfwupdatethread.h"

#include "library_text.h"
#include "proven_device.h"
#include "scanned_serial.h"
#include "serial_source.h"
#include "step_error.h"
#include "tool_settings_record.h"

#include "agreed_read.h"
#include "lib_log.h"
#include "pg.h"
#include "sptiperiph.h"

#include <boost/uuid/entropy_error.hpp>

#include <array>

namespace {

// The page is written back after the firmware: a read that came back wrong would be written for
// good, so it is taken only when two reads in a row agree.
bool read_page_twice(SptiUpdate& update, dHandle& device,
                     std::array<std::uint8_t, CONF_PG_SIZE>& page) {
    return read_until_two_agree(
               [&](std::uint8_t* dst) { return update.read_pg(device, dst, CONF_PG_SIZE); },
               page.data(), page.size())
        .ok();
}

} // namespace

std::int32_t QFwUpdateThread::Update_binary(const QString& imagePath) {
    return run_step("QFwUpdateThread::Update_binary", "FwUpdate fail! ", [&]() -> std::int32_t {
        const Dlist::ProvenDevice opened(*current_);
        if (!opened.is_open())
            throw StepError(QString::fromStdString(opened.failure()));
        SptiUpdate update;
        std::array<std::uint8_t, CONF_PG_SIZE> savedPage{};
        if (!read_page_twice(update, *current_, savedPage))
            throw StepError("Preserve old pg part failed.");
        if (update.write_bin(*current_, utf8(imagePath), BinForm::Firmware,
                             [this](int bytes) { add_progress(bytes); }) != 0)
            throw StepError("Fw writes failed.");
        if (update.write_pg(*current_, savedPage.data(), CONF_PG_SIZE) != 0)
            throw StepError("Restore old pg part failed.");
        return 0;
    });
}

std::int32_t QFwUpdateThread::led_update(const QString& imagePath) {
    return run_step("QFwUpdateThread::led_update", "Led fail! ", [&]() -> std::int32_t {
        const Dlist::ProvenDevice opened(*current_);
        if (!opened.is_open())
            throw StepError(QString::fromStdString(opened.failure()));
        SptiUpdate update;
        if (update.write_bin(*current_, utf8(imagePath), BinForm::Led,
                             [this](int bytes) { add_progress(bytes); }) != 0)
            throw StepError("Led writes failed.");
        return 0;
    });
}

std::int32_t QFwUpdateThread::Pg_update() {
    const std::int32_t rc = run_step("QFwUpdateThread::Pg_update", current_path() + ' ',
                                     [this]() -> std::int32_t { return write_page(); });
    if (rc == 0)
        add_progress(1);
    return rc;
}

std::int32_t QFwUpdateThread::write_page() {
    // Proven before a serial is taken for it.
    const Dlist::ProvenDevice opened(*current_);
    if (!opened.is_open())
        throw StepError(QString::fromStdString(opened.failure()));
    SptiUpdate update;
    std::uint32_t major = 0, minor = 0, third = 0;
    if (update.get_fw_ver_from_bin(utf8(data_.settings.FwFlashBinSel), &major, &minor, &third) != 0)
        major = minor = third = 0;

    PG pg;
    const bool from_barcode = (data_.settings.MenuPG & menu_pg::kSerialFromBarcode) != 0;
    // A step run outside a job's thread body takes the file's counter.
    if (!from_barcode && !serial_source_)
        serial_source_ = std::make_unique<FileSerialSource>(
            (data_.settings.MenuPG & menu_pg::kIncrementSerial) != 0);
    // Held across taking the serial and the encoding only: serials are taken one at a time and
    // each page carries the one its worker took. The file's counter needs no turns: it serves
    // the workers asking at once together, in the order they asked. The device I/O below runs
    // in parallel, on this worker's own page buffer.
    QMutexLocker lock((from_barcode || serial_source_->takes_turns()) ? &pg_lock() : nullptr);
    std::array<std::uint8_t, CONF_PG_SIZE> page{};
    std::uint32_t size = CONF_PG_SIZE;
    if (from_barcode) {
        // The scanned serial goes into this device's page only, as scanned; the file's counter
        // stays.
        const QString serial = scanned_serial_of(data_.barcode_serials, current_path());
        const std::int32_t code =
            pg.PGParam_Encode_Buf_Scanned(utf8(data_.settings.CfgSel), serial.toStdString(),
                                          page.data(), &size, &major, &minor, &third);
        if (code != 0)
            throw StepError(QString::asprintf("[ERROR]Barcode serial not usable. %d", code), code);
    } else {
        const std::uint32_t version[3] = {major, minor, third};
        QString failure, cause;
        const std::int32_t code = serial_source_->encode_page(
            pg, PageRequest{utf8(data_.settings.CfgSel), page.data(), &size, version}, *current_,
            &failure, &cause);
        if (!cause.isEmpty())
            note_cause(cause);
        if (code != 0)
            throw StepError(failure, code);
    }
    data_.pg.serial = QString::fromStdString(pg.Get_Serial_Str());
    deviceSerial_ = data_.pg.serial;
    lock.unlock();

    if (const std::int32_t code = update.write_pg(*current_, page.data(), CONF_PG_SIZE))
        throw StepError("[ERROR]Write pg failed.", code);
    // A page the firmware cannot decode costs the chip its identity: no PASS without proof.
    std::array<std::uint8_t, CONF_PG_SIZE> written{};
    if (!read_page_twice(update, *current_, written))
        throw StepError("[ERROR]Read back pg failed.");
    const std::string mismatch = pg.PGParam_Verify_Buf(
        written.data(), static_cast<std::int32_t>(written.size()), &major, &minor, &third);
    if (!mismatch.empty())
        throw StepError(QStringLiteral("[ERROR]Pg read back differs: %1.")
                            .arg(QString::fromStdString(mismatch)));

    if (data_.settings.MenuPG & menu_pg::kWriteUuid) {
        SptiPeriph periph;
        std::int32_t code = 0;
        try {
            code = periph.efuse_write_user_uuid(*current_);
        } catch (const boost::uuids::entropy_error& e) {
            // A chip meant to get a UUID that did not get one is not a pass.
            LIB_LOG(LOG_CRITICAL, "%s", e.what());
            code = -1;
        }
        if (code != 0)
            throw StepError(QString::asprintf("[ERROR]Write Efuse(UUID) Failed. %d", code), code);
    }
    return 0;
}
