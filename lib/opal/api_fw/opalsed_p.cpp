// What the drive reports, whether MBR shadowing is in use, and the revert to factory state.
#include "opalsed_p.h"

#include "lib_log.h"
#include "mbr_write_buffer.h"
#include "op_error.h"
#include "sptiusb_p.h"

// The buffer is sized and zeroed at construction, so buffer_msid and mbr_write_prepare index
// within range even before mbr_write_init.
OpalSed_p::OpalSed_p() : usb_(std::make_unique<SptiUsb_p>()), buffer_(mbr_buf::kSize, 0) {}
OpalSed_p::~OpalSed_p() = default;

// info_ is cleared first, so a failure leaves no blocks from an earlier call. Discovery or
// identify failures are reported as code 1, not as their own result. An MSID failure keeps its own
// code. The first failure stops the sequence.
std::int32_t OpalSed_p::get_ssdinfo(dHandle& h) {
    info_ = OpalSsdInfo{};
    OpalFunc fw(*usb_, h);
    try {
        if (fw.opal_fw_get_discovery0(info_.discovery) != 0)
            raise_error(1, "opal_fw_get_discovery0 failed. %d", 1);
        if (fw.opal_fw_get_identify(info_.identify) != 0)
            raise_error(1, "opal_fw_get_identify failed. %d", 1);
        const std::int32_t rc = fw.opal_fw_get_msid(&info_.msid);
        if (rc != 0)
            raise_error(rc, "Get msid failed. %d", rc);
        return 0;
    } catch (const OpError& e) {
        LIB_LOG(LOG_CRITICAL, "%s", e.what());
        return e.code();
    }
}

// Both outputs start false, so they stay false when reading the drive fails. Example: flags 0x10
// give enabled true, while 0x14 (done) or 0x18 (locked) give false.
std::int32_t OpalSed_p::mbr_isEnabled(dHandle& h, bool* enabled, bool* msid_ok) {
    *enabled = false;
    *msid_ok = false;
    const std::int32_t rc = get_ssdinfo(h);
    if (rc != 0) {
        LIB_LOG(LOG_CRITICAL, "Opal get ssidinfo failed. %d", rc);
        return rc;
    }
    const std::uint8_t flags = info_.discovery[opal_block::kDiscoveryFlags];
    *enabled = (flags & OPAL_FLAG_MBR_ENABLED) != 0 &&
               (flags & (OPAL_FLAG_MBR_DONE | OPAL_FLAG_LOCKED)) == 0;
    *msid_ok = OpalFunc(*usb_, h).opal_fw_check_msid(info_.msid) == 0;
    return 0;
}

std::int32_t OpalSed_p::mbr_clean_with_msid(dHandle& h) {
    bool enabled = false;
    bool msid_ok = false;
    // Called here only to refresh info_.msid; the revert runs whatever enabled and msid_ok say.
    std::int32_t rc = mbr_isEnabled(h, &enabled, &msid_ok);
    if (rc != 0)
        return rc;
    rc = pwd_remove(h, info_.msid);
    if (rc != 0)
        LIB_LOG(LOG_CRITICAL, "pwd remove msid failed. %d", rc);
    return rc;
}

// The Locking SP revert runs first, then the TPer revert. A failed first revert skips the second.
std::int32_t OpalSed_p::pwd_remove(dHandle& h, const OpalPassword& pwd) {
    OpalFunc fw(*usb_, h);
    try {
        std::int32_t rc = fw.opal_revert_locking_sp(pwd);
        if (rc != 0)
            raise_error(rc, "opal_revert_locking_sp failed. %d", rc);
        rc = fw.opal_revert_tper(pwd);
        if (rc != 0)
            raise_error(rc, "opal_revert_tper failed. %d", rc);
        return 0;
    } catch (const OpError& e) {
        if (e.code() == OPAL_STATUS_AUTHORITY_LOCKED_OUT)
            LIB_LOG(LOG_CRITICAL, "Reach max fail tries. Device has locked out. Re-plug to retry.");
        LIB_LOG(LOG_CRITICAL, "%s", e.what());
        return e.code();
    }
}
