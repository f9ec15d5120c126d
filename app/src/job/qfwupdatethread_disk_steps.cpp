// The steps that prepare what the host sees of the device: the CD-ROM image in flash, the
// shadow MBR of the drive, and the preload files on its volume.

#include "qfwupdatethread.h"

#include "diskpartprocess.h"

#include "job_input_check.h"
#include "library_text.h"
#include "proven_device.h"
#include "step_error.h"

#include "enum_usb_common.h"
#include "lib_log.h"
#include "opalsed.h"
#include "qquiry_device.h"

#include "platform/services.h"
#include "platform/stop.h"
#include "platform/volume_service.h"
#include "platform/volume_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <memory>

// Each failure below throws a StepError, which run_step turns into the step's logged cause and
// return code. The device is proven open first. Then the configuration must name a CD-ROM image
// address. The flash size is read next, and the ISO must fit in it before any byte is written to
// that address.
std::int32_t QFwUpdateThread::Burn_iso() {
    return run_step("QFwUpdateThread::Burn_iso", "Img burn failed. ", [&]() -> std::int32_t {
        const Dlist::ProvenDevice opened(*current_);
        if (!opened.is_open())
            throw StepError(QString::fromStdString(opened.failure()));
        const std::optional<std::uint32_t> address = data_.pg.cdrom_image_address();
        if (!address)
            throw StepError("Configure doesn't contain \"CDROM_CFG\" info.");
        SptiUpdate update;
        std::int32_t flashKb = 0;
        if (read_flash_size_kb(*current_, &flashKb) != 0)
            throw StepError("Get flash ID failed.");
        // The flash size comes back in KB and is compared in bytes. For example, 8192 KB gives
        // 8388608 bytes, so an ISO of 8388609 bytes is refused.
        const std::uint32_t flashBytes = static_cast<std::uint32_t>(flashKb) * 1024u;
        const std::string iso = utf8(data_.settings.IsoSel);
        // The refusal names the device's path and its flash size in KB, not the size of the image.
        if (update.get_file_size(iso) > flashBytes)
            throw StepError(QString::asprintf("%s flash size: %d kBytes.",
                                              current_->string_data(Dlist::UDK_PATH).c_str(),
                                              flashKb));
        // The callback passes the byte counts reported during the write to add_progress, so this
        // step advances progress in bytes.
        if (update.write_bin(*current_, iso, *address,
                             [this](int bytes) { add_progress(bytes); }) != 0)
            throw StepError("Burn iso failed.");
        return 0;
    });
}

// A drive that cannot be queried, has no shadow MBR enabled, or has no usable MSID is not an error
// here. The function logs a warning and returns 0 with *cleared false. Only a clean that actually
// ran decides the result, and *cleared is true only when it returned 0.
std::int32_t QFwUpdateThread::clean_mbr(bool* cleared) {
    *cleared = false;
    const Dlist::ProvenDevice opened(*current_);
    if (!opened.is_open())
        throw StepError(QString::fromStdString(opened.failure()));
    OpalSed opal;
    bool enabled = false;
    bool msidOk = false;
    // A failing query counts the same as a disabled MBR, so this path never fails the calling
    // step.
    if (opal.mbr_isEnabled(*current_, &enabled, &msidOk) != 0 || !enabled || !msidOk) {
        LIB_LOG(LOG_WARNING, "Disk not support opal or mbr is not enabled.");
        return 0;
    }
    const std::int32_t rc = opal.mbr_clean_with_msid(*current_);
    *cleared = rc == 0;
    return rc;
}

std::int32_t QFwUpdateThread::Write_mbr() {
    return run_step("QFwUpdateThread::Write_mbr", "Update mbr failed. ", [&]() -> std::int32_t {
        // The image is opened and measured before anything reaches the drive: a failure after
        // the drive was reverted or taken over would leave it half done.
        QFile file(data_.settings.ImgSel);
        const QFileInfo info(file);
        if (!info.isFile() || !file.open(QIODevice::ReadOnly))
            throw StepError("Unable to open file for read");
        // An empty image is refused, and so is one larger than 2147483647 bytes. The size is
        // carried as a signed 32-bit total, both for mbr_write_init and for the loop's
        // remaining-byte test.
        const qint64 size = file.size();
        if (size <= 0 || size > std::numeric_limits<std::int32_t>::max())
            throw StepError(QString("%1 size %2 bytes cannot be written to the shadow MBR.")
                                .arg(data_.settings.ImgSel)
                                .arg(size));
        const auto total = static_cast<std::int32_t>(size);

        // clean_mbr opens the device on its own. A nonzero result here means the clean itself
        // failed; a drive without an enabled MBR returns 0 and the step goes on.
        bool cleared = false;
        if (const std::int32_t rc = clean_mbr(&cleared))
            throw StepError(QString::asprintf("Clean mbr failed. %d", rc));
        const Dlist::ProvenDevice opened(*current_);
        if (!opened.is_open())
            throw StepError(QString::fromStdString(opened.failure()));
        SptiUpdate update;
        // Hardware DMA is turned off before mbr_write_init, and a failure stops the step before
        // the shadow MBR is touched.
        if (update.hwdma_set_enable(*current_, false) != 0)
            throw StepError("Stop hw dma failed.");
        std::uint32_t maxBuffer = 0;
        if (const std::int32_t rc = update.get_fw_max_bufSize(*current_, &maxBuffer))
            throw StepError(QString::asprintf("Get max bufsize failed. %d", rc));
        OpalSed opal;
        // The whole image size is announced up front. The chunks that follow must add up to
        // exactly this total.
        if (opal.mbr_write_init(*current_, static_cast<std::uint32_t>(total)) != 0)
            throw StepError("Mbr write init failed.");
        std::uint32_t offset = 0;
        // Each pass, mbr_write_prepare hands out a buffer and a length for the current offset. The
        // file must fill that whole length. A length of 0 would never advance the offset, so it is
        // refused rather than looping forever.
        while (total - static_cast<std::int32_t>(offset) > 0) {
            std::uint8_t* data = nullptr;
            std::uint32_t length = 0;
            opal.mbr_write_prepare(offset, &data, &length);
            if (length == 0 ||
                file.read(reinterpret_cast<char*>(data), length) != static_cast<qint64>(length))
                throw StepError("File read error.");
            if (opal.mbr_write(*current_) != 0)
                throw StepError("Opal write mbr failed");
            // Progress grows by the bytes of each chunk written, so the step's total equals the
            // image size.
            add_progress(length);
            offset += length;
        }
        // All chunks are written before mbr_done is called, and the step fails if mbr_done does.
        file.close();
        if (opal.mbr_done(*current_) != 0)
            throw StepError("Opal mbr done failed.");
        return 0;
    });
}

// The target root is found from the device's volume letter and must already exist as a directory.
// The volume and the preload folder are each opened once. Every entry the source lists is then
// made as a folder or copied as a file, relative to both roots.
std::int32_t QFwUpdateThread::Write_preload_files() {
    return run_step(
        "QFwUpdateThread::Write_preload_files", "Write preload files failed. ",
        [&]() -> std::int32_t {
            const QDir source(QFileInfo(data_.settings.PreloadSel).absoluteFilePath());
            FLASH_INF volume;
            qQuiry_device::Quiry_Volume_Info(current_->string_data(Dlist::UDK_PATH), volume);
            // The root is the volume's drive_letter followed by "/". Each target is this root plus
            // the entry's relative path.
            const QString root = QString("%1/").arg(QString::fromStdString(volume.drive_letter));
            if (!QFileInfo(root).isDir())
                throw StepError(QString("%1 does not exists.").arg(root));
            // The volume is opened once, for the whole preload, by the platform: on Windows by
            // its volume name after the disk is proven to be this device's, so no file can land
            // on another volume that takes the letter later.
            std::string error;
            // The drive type and number parsed from the device path, together with the disk
            // identity, are what let the platform tie the volume to this device.
            const DrivePath drive = parse_drive_path(current_->string_data(Dlist::UDK_PATH));
            const std::unique_ptr<platform::VolumeTree> tree = platform::volumes().open_volume(
                utf8(root), drive.type, drive.number, disk_identity_of(*current_), &error);
            if (!tree)
                throw StepError(
                    QString("%1 cannot be written. (%2)").arg(root, QString::fromStdString(error)));
            // The source is read from its held root without following a link: a folder swapped
            // for one during the copy cannot make this copy a file from elsewhere.
            const std::unique_ptr<platform::SourceTree> from =
                platform::SourceTree::open(utf8(source.absolutePath()), &error);
            if (!from)
                throw StepError(QString("Preload folder %1 cannot be read. (%2)")
                                    .arg(source.absolutePath(), QString::fromStdString(error)));
            std::vector<platform::SourceTree::Entry> entries;
            if (!from->entries(&entries, &error))
                throw StepError(QString::fromStdString(error));
            for (const platform::SourceTree::Entry& entry : entries) {
                // A stop is checked before each entry. Entries already copied stay on the volume,
                // and the step fails with "Stopped.".
                if (platform::stop_requested())
                    throw StepError("Stopped.");
                const QString relative = QString::fromStdString(entry.relative);
                const QString target = root + relative;
                if (entry.folder) {
                    if (!tree->make_dir(entry.relative, &error))
                        throw StepError(QString("Create %1 failed. (%2)")
                                            .arg(target, QString::fromStdString(error)));
                } else if (!tree->copy_file(*from, entry.relative, &error)) {
                    throw StepError(QString("Copy %1 -> %2 failed. (%3)")
                                        .arg(source.absoluteFilePath(relative), target,
                                             QString::fromStdString(error)));
                }
                // Progress counts entries, one per folder or file, not bytes.
                add_progress(1);
            }
            return 0;
        });
}
