/*
 * Answers only INQUIRY, using the configured vendor, product and revision, and TEST UNIT READY.
 * Every other opcode gets an invalid-opcode CHECK CONDITION.
 */
#include "sim/usb_disk.h"

#include "inquiry.h"

namespace sim {

UsbDisk::UsbDisk(std::string key, const UsbDiskConfig& config)
    : StorageDevice(std::move(key), config.disk, config.adapter), config_(config) {}

platform::PassThroughResult UsbDisk::handle(DriveKind drive,
                                            const platform::PassThroughRequest& req) {
    // A request that claims data but gives no buffer is refused before any opcode is looked at.
    if (req.length != 0 && req.data == nullptr)
        return check_condition(sense::kInvalidFieldInCdb);
    switch (req.cdb[0]) {
    case kOpInquiry:
        return answer_inquiry(drive, {config_.vendor, config_.product, config_.revision}, req);
    case kOpTestUnitReady:
        return good();
    default:
        return check_condition(sense::kInvalidOpcode);
    }
}

} // namespace sim
