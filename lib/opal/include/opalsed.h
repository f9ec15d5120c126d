#pragma once
// Shadow MBR of a self-encrypting drive behind the bridge: asking whether shadowing is in use,
// reverting the drive to its factory state, and writing an MBR image in chunks. One object per
// device operation, used by one thread; the caller keeps the device open throughout.
//
// A write goes: mbr_write_init(total); from offset 0, mbr_write_prepare(offset, &data, &len),
// copy `len` image bytes to `data`, mbr_write, offset += len, until the image is sent; then
// mbr_done. Results are those of opalsed_p.h.

#include "dhandle.h"

#include <cstdint>
#include <memory>

class OpalSed_p;

class OpalSed {
public:
    OpalSed();
    virtual ~OpalSed();
    OpalSed(const OpalSed&) = delete;
    OpalSed& operator=(const OpalSed&) = delete;

    std::int32_t mbr_isEnabled(dHandle& h, bool* enabled, bool* msid_ok);
    std::int32_t mbr_clean_with_msid(dHandle& h);
    std::int32_t mbr_write_init(dHandle& h, std::uint32_t total_size);
    void mbr_write_prepare(std::uint32_t image_offset, std::uint8_t** data, std::uint32_t* length);
    std::int32_t mbr_write(dHandle& h);
    std::int32_t mbr_done(dHandle& h);

    // The state behind this object (what the drive reported, the write buffer).
    const OpalSed_p& state() const { return *d; }

private:
    std::unique_ptr<OpalSed_p> d;
};
