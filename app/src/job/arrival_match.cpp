/*
 * Decides whether an arrival ends a wait, combining record equality with the drive-path type of
 * each record or the arrival's notify type.
 */
#include "arrival_match.h"

#include "enum_usb_common.h"
#include "platform/device_notifier.h"

namespace arrival_match {

namespace {

bool is_disk(const Dlist::DEVICE_INF& record) {
    return parse_drive_path(record.string_data(Dlist::UDK_PATH)).type == kDriveTypeDisk;
}

} // namespace

bool same_device(const Dlist::DEVICE_INF& arrived, const Dlist::DEVICE_INF& current) {
    // If the current record is a disk, only an equal disk arrival matches; if it is not a disk,
    // any equal arrival does.
    return arrived == current && (is_disk(arrived) || !is_disk(current));
}

bool same_device_volume(const Dlist::DEVICE_INF& arrived, const Dlist::DEVICE_INF& current) {
    // The arrival itself must be a volume notice; the current record's notify type is not checked.
    return arrived == current &&
           arrived.unsigned_data(Dlist::UDK_NOTIFY_TYPE) == platform::kNotifyVolume;
}

} // namespace arrival_match
