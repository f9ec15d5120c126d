#include "enum_usb_common.h"

#include "ic.h"
#include "lib_log.h"
#include "sptiperiph.h"
#include "sptiusb.h"
#include "sptiusb_p.h"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace {

// Checks run in parallel, and two of them can reach one chip at once (a bridge's disk and
// CD-ROM arrive together). A chip without a track id is given one under a lock, which reads the
// id again first: every record then carries the id the chip keeps. The lock is the chip's own
// stripe, chosen by its IC uuid, so that the fresh chips of a station are given their ids at
// once, not one after the other; a chip whose uuid cannot be read takes all stripes at once, as
// the one writer of their shared lock.
constexpr std::size_t kTrackIdStripes = 64;
std::array<std::mutex, kTrackIdStripes> track_id_stripes;
std::shared_mutex every_stripe;

// get_IC_p's answer for identification values that match no row of the chip table.
constexpr std::int32_t kNoChipRow = -2;

std::int32_t read_or_assign_track_id(SptiUsb& usb, dHandle& h, std::uint32_t* track_id) {
    if (usb.read_trackID(h, track_id) != 0)
        return -1;
    if (*track_id != 0)
        return 0;
    SptiPeriph periph;
    std::uint32_t ic_uuid = 0;
    if (periph.efuse_read_ic_uuid(h, &ic_uuid) == 0) {
        std::shared_lock<std::shared_mutex> shared(every_stripe);
        std::lock_guard<std::mutex> lock(track_id_stripes[ic_uuid % kTrackIdStripes]);
        return usb.write_trackID_autogen(h, track_id);
    }
    std::unique_lock<std::shared_mutex> all(every_stripe);
    return usb.write_trackID_autogen(h, track_id);
}

} // namespace

bool isTarget_common(Dlist::DEVICE_INF& record, bool checkIcModel, std::string* lost) {
    const auto lose = [lost](const std::string& cause) {
        if (lost)
            *lost = cause;
        return false;
    };
    // A drive that cannot be opened may be anybody's: without access nothing says it is ours.
    Dlist::OpenedDevice opened(record);
    if (!opened.is_open())
        return false;

    SptiUsb usb;
    bool known = false;
    if (const std::int32_t rc = usb.inquiry_known_revision(record, &known))
        return lose("INQUIRY failed (" + std::to_string(rc) + ")");
    if (!known)
        return false;
    // A known revision is only a claim any USB disk can make. Every identification value must
    // match a row of the chip table before anything is written to the device (the unlock and
    // the track id below).
    SptiUsb_p usb_p;
    IC ic;
    const std::int32_t identification = usb_p.get_IC_p(record, ic);
    const bool identified = identification == 0;
    if (checkIcModel) {
        // A chip in no row of the table is a stranger; one whose reads failed may be ours.
        if (identification == kNoChipRow)
            return false;
        if (!identified)
            return lose("its chip identification failed (" + std::to_string(identification) + ")");
        record.setUserData(Dlist::UDK_IC, ic);
    } else if (!identified) {
        LIB_LOG(LOG_CRITICAL, "%s", "Chip not identified; nothing written.");
        return true;
    }

    // Accepted from here on: a failure below only leaves the identity keys out.
    std::string name;
    std::uint32_t track_id = 0;
    std::uint32_t ic_uuid = Dlist::kNoIcUuid;
    const char* failure = nullptr;
    SptiPeriph periph;
    if (usb.fw_write_unlock(record) != 0)
        failure = "FW unlock write failed";
    else if (usb.get_device_str(record, &name) != 0)
        failure = "Inquiry device failed.";
    else if (read_or_assign_track_id(usb, record, &track_id) != 0)
        failure = "Write trackID failed.";
    else if (periph.efuse_read_ic_uuid(record, &ic_uuid) != 0)
        failure = "Read efuse ic uuid failed.";

    if (failure) {
        LIB_LOG(LOG_CRITICAL, "%s", failure);
    } else {
        record.setUserData(Dlist::UDK_NAME, name);
        record.setUserData(Dlist::UDK_TRACK_ID, track_id);
        record.setUserData(Dlist::UDK_IC_UUID, ic_uuid);
    }
    return true;
}
