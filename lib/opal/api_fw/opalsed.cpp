/*
 * Forwards each call to the OpalSed_p held in d. That object keeps the drive's reported blocks and
 * the MBR write buffer between calls, so the write calls share its state and must follow the order
 * given in opalsed.h.
 */
#include "opalsed.h"

#include "opalsed_p.h"

OpalSed::OpalSed() : d(std::make_unique<OpalSed_p>()) {}
OpalSed::~OpalSed() = default;

std::int32_t OpalSed::mbr_isEnabled(dHandle& h, bool* enabled, bool* msid_ok) {
    return d->mbr_isEnabled(h, enabled, msid_ok);
}

std::int32_t OpalSed::mbr_clean_with_msid(dHandle& h) {
    return d->mbr_clean_with_msid(h);
}

std::int32_t OpalSed::mbr_write_init(dHandle& h, std::uint32_t total_size) {
    return d->mbr_write_init(h, total_size);
}

void OpalSed::mbr_write_prepare(std::uint32_t image_offset, std::uint8_t** data,
                                std::uint32_t* length) {
    d->mbr_write_prepare(image_offset, data, length);
}

std::int32_t OpalSed::mbr_write(dHandle& h) {
    return d->mbr_write(h);
}

std::int32_t OpalSed::mbr_done(dHandle& h) {
    return d->mbr_done(h);
}
