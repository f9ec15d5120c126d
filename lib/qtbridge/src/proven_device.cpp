/*
 * Checks that a drive still answers as the bridge its DEVICE_INF records. identity_mismatch
 * compares the stored track id, IC uuid and identified chip with what the device answers now, and
 * returns an empty string on a match or a message that names the difference. ProvenDevice opens
 * the device for its own lifetime and keeps that result in failure_.
 */
#include "proven_device.h"

#include "ic.h"
#include "sptiperiph.h"
#include "sptiusb.h"

#include <cstdio>

namespace Dlist {

namespace {

// Ten characters plus the terminator fit the buffer: 0x1a gives "0x0000001a".
std::string hex32(std::uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

} // namespace

std::string identity_mismatch(DEVICE_INF& record) {
    const std::string path = record.string_data(UDK_PATH);
    const auto track = record.known_track_id();
    const auto uuid = record.known_ic_uuid();
    // A track id of zero counts as unknown, the same as one that could not be read.
    if (!track || *track == 0 || !uuid)
        return "Device identity unknown " + path + ": its track id or IC uuid could not be read.";
    SptiUsb usb;
    IC answering;
    if (!usb.is_known_revision(record) || !usb.get_IC(record, &answering))
        return "Device changed: " + path + " does not answer as the identified bridge.";
    // The model names are compared only when the record holds an identified chip.
    IC identified;
    if (record.userData(UDK_IC, identified) && identified.is_identified() &&
        answering.get_name() != identified.get_name())
        return "Device changed: " + path + " is a " + answering.get_name() + ", not the " +
               identified.get_name() + " identified there.";
    std::uint32_t answeringTrack = 0;
    std::uint32_t answeringUuid = kNoIcUuid;
    SptiPeriph periph;
    if (usb.read_trackID(record, &answeringTrack) != 0 ||
        periph.efuse_read_ic_uuid(record, &answeringUuid) != 0)
        return "Device changed: " + path + " does not answer as the identified bridge.";
    if (answeringTrack != *track || answeringUuid != *uuid)
        return "Device changed: " + path + " shows track id " + hex32(answeringTrack) +
               " and IC uuid " + hex32(answeringUuid) + ", not " + hex32(*track) + " and " +
               hex32(*uuid) + ".";
    return {};
}

ProvenDevice::ProvenDevice(DEVICE_INF& record) : opened_(record) {
    if (!opened_.is_open())
        failure_ = "Device changed: " + record.string_data(UDK_PATH) + " cannot be opened.";
    else
        failure_ = identity_mismatch(record);
}

} // namespace Dlist
