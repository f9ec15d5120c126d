#pragma once
// The device information query: one thread per device after each enumeration. It opens its
// device, reads what the status tree shows (name, firmware version and build date, chip model
// and package, link speed, boot mode, the force-USB2 setting, the decoded parameter page, and
// the facts of the device's volume) and sends them with the device's tree index. One
// Send_FlashInfo per run, whatever fails.

#include "disklist.h"
#include "flashinf.h"

#include <QModelIndex>
#include <QThread>

#include <cstdint>

class qQuiry_device : public QThread {
    Q_OBJECT
public:
    qQuiry_device();
    ~qQuiry_device() override;

    // The record to query (non-owning; a record of the enumeration's list). Set before start().
    void set_device(Dlist::DEVICE_INF* device) { device_ = device; }
    Dlist::DEVICE_INF* device() const { return device_; }

    // The queries of the record set with set_device, which must be open; see the static form.
    std::int32_t Quiry_Flash_Info(FLASH_INF& inf);
    // Resets `inf`, then runs the queries in their fixed order; the first failure is logged and
    // ends them. Returns 0, -1 when the record is not open, or the failing query's result (0
    // when the chip identification fails).
    static std::int32_t Quiry_Flash_Info(Dlist::DEVICE_INF& device, FLASH_INF& inf);
    // Drive letter (mount point), partition style, file system and label of the first volume of
    // the drive at `path`; "n/a" where there is none.
    static void Quiry_Volume_Info(const std::string& path, FLASH_INF& inf);
    // What one query thread does, on the calling thread: open_fd, the queries, the volume
    // facts, close_fd.
    static FLASH_INF Quiry_Device(Dlist::DEVICE_INF& device);

signals:
    void Send_FlashInfo(QModelIndex CurrIdx, FLASH_INF FlashInf);

protected:
    void run() override;

private:
    Dlist::DEVICE_INF* device_ = nullptr;
};
