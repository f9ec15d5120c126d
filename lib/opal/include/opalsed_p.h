#pragma once
// The state behind OpalSed: what the drive told about itself and the shadow-MBR write buffer,
// and the operations built from the firmware's Opal operations (opal_func.h). Every password
// used is the drive's MSID.
//
// Results (signed 32-bit): 0 success; otherwise the TCG method status code of a refused method,
// the transport's result, or 1 when get_ssdinfo could not read discovery or identify. Nothing
// is retried; an authority locked out (status 18) stays so until the drive is re-plugged.
// Failures are logged here; no operation throws.

#include "dhandle.h"
#include "opal_func.h"

#include <cstdint>
#include <memory>
#include <vector>

class SptiUsb_p;

// What get_ssdinfo learns about the drive.
struct OpalSsdInfo {
    std::uint8_t discovery[OPAL_DISCOVERY_LENGTH] = {};
    std::uint8_t identify[OPAL_IDENTIFY_LENGTH] = {};
    OpalPassword msid;
};

class OpalSed_p {
public:
    OpalSed_p();
    virtual ~OpalSed_p();
    OpalSed_p(const OpalSed_p&) = delete;
    OpalSed_p& operator=(const OpalSed_p&) = delete;

    // Discovery, identify and MSID into ssd_info(), which is cleared first.
    std::int32_t get_ssdinfo(dHandle& h);
    // enabled: MBR shadowing is in use (discovery flags: MBR enabled, neither MBR done nor
    // locked); msid_ok: the drive accepts its MSID as password. Both are false on failure.
    std::int32_t mbr_isEnabled(dHandle& h, bool* enabled, bool* msid_ok);
    // Reverts the Locking SP, then the TPer, with the MSID: the drive is back in its factory
    // state. Call it only when mbr_isEnabled said enabled and msid_ok.
    std::int32_t mbr_clean_with_msid(dHandle& h);
    // The two reverts with `pwd`.
    std::int32_t pwd_remove(dHandle& h, const OpalPassword& pwd);

    // Prepares a shadow-MBR write of `total_size` bytes: fresh buffer, ownership, Locking SP,
    // global range and MBR enable with the MSID (the enable is left out when discovery already
    // reports MBR done), properties and chunk size.
    std::int32_t mbr_write_init(dHandle& h, std::uint32_t total_size);
    // Lays out the chunk at `image_offset` (see mbr_chunk_layout) in the buffer; no device
    // access. `*data` points into the buffer, where the caller puts `*length` image bytes
    // before mbr_write. Meant for after a successful mbr_write_init.
    void mbr_write_prepare(std::uint32_t image_offset, std::uint8_t** data, std::uint32_t* length);
    // Sends the chunk laid out last.
    std::int32_t mbr_write(dHandle& h);
    // Marks the shadow MBR done with the MSID mbr_write_init read.
    std::int32_t mbr_done(dHandle& h);

    const OpalSsdInfo& ssd_info() const { return info_; }
    // The MbrWriteBuffer (mbr_buf::kSize bytes), as laid out so far.
    const std::uint8_t* write_buffer() const { return buffer_.data(); }

private:
    OpalPassword buffer_msid() const;

    std::unique_ptr<SptiUsb_p> usb_;
    OpalSsdInfo info_;
    std::vector<std::uint8_t> buffer_;
};
