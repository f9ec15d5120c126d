#pragma once
// qFormat_Disk: turns the disk behind a bridge device into one primary partition with a fresh
// file system, a drive letter (mount point) and a volume label, through the platform's disk
// formatter (diskpart and SetVolumeLabelW on Windows). It never talks to the device itself and does
// not use the record's handle or lock.
//
// The format step of a job calls Format_disk_using_diskpart on its own thread; the update
// controller can also start one qFormat_Disk thread per device.

#include "disklist.h"

#include "platform/disk_formatter.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <cstdint>

// The identity of the device behind a record, as the platform proves it before it formats the
// disk or writes the preload onto its volume.
platform::DeviceIdentity disk_identity_of(const Dlist::DEVICE_INF& device);

class qFormat_Disk : public QThread {
    Q_OBJECT
public:
    // Results of Format_disk_using_diskpart.
    static constexpr std::int32_t kFormatted = 0;
    static constexpr std::int32_t kNotAFormattableDisk = -1; // not a disk path, or disk 0
    static constexpr std::int32_t kRefusedOrFailed = -2;     // a read-only volume, or no completion

    qFormat_Disk();
    ~qFormat_Disk() override;

    // The device (non-owning; it must outlive the runs) and the operator's three values: the
    // partition table type ("GPT", "MBR"), the file system ("NTFS", "exFAT") and the label.
    void setup(Dlist::DEVICE_INF* device, const QString& partitionType, const QString& fileSystem,
               const QString& volumeLabel);

    // One formatting run under this object's mutex; destroys everything on the disk. Refuses
    // (logged CRITICAL, nothing started) a record whose UDK_PATH is not a disk or is disk 0
    // ("Invalid device %s.", kNotAFormattableDisk), a device whose identity is unknown or shared
    // with another device (kNotAFormattableDisk) and a disk whose volume is mounted read-only
    // ("Device has read only volume %s.", kRefusedOrFailed). Judges the run by the formatter's
    // completion text alone: without "100" in it, "Runtime failed. %s" and kRefusedOrFailed.
    // A failing label does not change the result. The platform's formatter proves, before it
    // destroys anything, that the disk is the device of the record (its identity travels in the
    // request); a disk that is not fails as "device changed".
    std::int32_t Format_disk_using_diskpart();

    // Why the last run failed, as the formatter said it (its "Format failed: ..." line, also
    // logged CRITICAL); empty after a run that completed or that the formatter did not judge.
    QString failure_cause() const;

signals:
    void send_qFormat_Disk_status(bool pass);

protected:
    // Runs Format_disk_using_diskpart and reports whether it returned kFormatted.
    void run() override;

private:
    QString partitionType_;
    QString fileSystem_;
    QString volumeLabel_;
    mutable QMutex mutex_;
    Dlist::DEVICE_INF* device_ = nullptr;
    QString failureCause_;
};
