#pragma once
// Device information: who a bridge device is (known revision, chip, name), what it runs
// (firmware version and build date, boot mode), how it is linked, and its track id. Texts are
// what the status tree and the information dump show.
//
// Results are those of the vendor command layer (sptiusb_p.h); outputs are written only on
// success and may be null where a text is not wanted.

#include "dhandle.h"
#include "ic.h"

#include <cstdint>
#include <memory>
#include <string>

class SptiUsb_p;

// "Rom" for a mode outside 0..3.
const char* boot_mode_text(std::uint8_t mode);
// "UNKNOWN" for a code outside 0..6.
const char* link_speed_text(std::uint8_t speed);
// Device name from the INQUIRY vendor (8 bytes) and product (16 bytes) fields: trailing blanks
// dropped (NUL counts as a non-blank), then each cut at its first NUL, joined by one blank.
std::string inquiry_device_name(const std::uint8_t* inquiry36);
// The first output of minstd_rand0 seeded with `ticks` (100-ns units) modulo 2147483647.
std::uint32_t track_id_from_ticks(std::uint64_t ticks);

class SptiUsb {
public:
    SptiUsb();
    virtual ~SptiUsb();
    SptiUsb(const SptiUsb&) = delete;
    SptiUsb& operator=(const SptiUsb&) = delete;

    // True when INQUIRY answers with a product revision of this family.
    // The INQUIRY's result (0: answered) and, when it answered, whether the product revision
    // is one of the bridges'.
    std::int32_t inquiry_known_revision(dHandle& h, bool* known);
    bool is_known_revision(dHandle& h);
    // True when the chip matches a table row; the identity goes to `ic` when given. Command
    // failures and unknown chips both answer false.
    bool get_IC(dHandle& h, IC* ic = nullptr);
    // 0 and "<vendor> <product>", or the INQUIRY failure.
    std::int32_t get_device_str(dHandle& h, std::string* name);
    // 0 with "major.minor.third" and "YYYY.MM.DD" of the running firmware, or the read failure.
    std::int32_t get_fwver_str(dHandle& h, std::string* version, std::string* build_date);
    // 0 with "Unknown", "Rom", "Flash" or "Golden".
    std::int32_t get_bootmode_str(dHandle& h, std::string* text);
    // 0 with the link speed text, or the register read failure.
    std::int32_t get_lnkspeed_str(dHandle& h, std::string* text);
    // Gives the chip a track id when it has none (register value 0); an existing one is never
    // changed. 0 and the id found or written; -1 when the register cannot be read; otherwise
    // the write failure (the id written is still reported).
    std::int32_t write_trackID_autogen(dHandle& h, std::uint32_t* track_id);
    // Reads the track id without ever writing one. 0 or -1.
    std::int32_t read_trackID(dHandle& h, std::uint32_t* track_id);
    // The firmware write unlock of the vendor command layer.
    std::int32_t fw_write_unlock(dHandle& h);

private:
    std::unique_ptr<SptiUsb_p> d;
};
