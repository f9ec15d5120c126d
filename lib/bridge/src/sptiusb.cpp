/*
 * Public device front that forwards chip, version, boot mode and link speed queries to the
 * SptiUsb_p it owns through d, and turns their raw results into text. Device names come from the
 * 36-byte inquiry data, with the vendor and product fields trimmed and joined by a space. Track
 * ids live in a misc register: a zero register gets a new id derived from a process-wide strictly
 * rising 100 ns tick count. Every method takes the open dHandle from the caller and reports
 * failure through its return value.
 */
#include "sptiusb.h"

#include "lib_log.h"
#include "spti.h"
#include "sptiusb_p.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

namespace {

// Each entry is compared against the inquiry revision field over kInquiryRevisionLength bytes.
const char* const kKnownRevisions[] = {"1.00", "1.01", "1.02", "2.00", "2.01", "2.02"};

// Drops the blanks after the last non-blank, then cuts at the first NUL.
std::string inquiry_field(const std::uint8_t* bytes, std::size_t length) {
    std::string text(reinterpret_cast<const char*>(bytes), length);
    // For the bytes "ACME    " the last non-blank is at index 3, so the result is "ACME".
    const std::size_t last = text.find_last_not_of(' ');
    if (last != std::string::npos)
        text.erase(last + 1);
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.erase(nul);
    return text;
}

// Counts of 100 ns since the system clock's epoch.
std::uint64_t ticks_100ns_now() {
    using ticks = std::chrono::duration<std::uint64_t, std::ratio<1, 10000000>>;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<ticks>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// A new tick count for each track id this process makes, however close together: chips given
// their ids at once must not get the same one (distinct seeds give distinct ids).
std::uint64_t unique_ticks_now() {
    // Shared by every thread in the process. The compare-and-swap loop retries until no other
    // caller has moved last in between. Two calls in the same tick, with now equal to 500, get 500
    // and then 501.
    static std::atomic<std::uint64_t> last{0};
    const std::uint64_t now = ticks_100ns_now();
    std::uint64_t previous = last.load();
    std::uint64_t next = 0;
    do {
        next = std::max(now, previous + 1);
    } while (!last.compare_exchange_weak(previous, next));
    return next;
}

} // namespace

// Any value other than the three listed, BOOT_ROM included, gives "Rom".
const char* boot_mode_text(std::uint8_t mode) {
    switch (mode) {
    case BOOT_UNKNOWN:
        return "Unknown";
    case BOOT_FLASH:
        return "Flash";
    case BOOT_GOLDEN:
        return "Golden";
    default:
        return "Rom";
    }
}

// The table covers codes 0 to 6, so get_usb3_lnkspeed's 5 gives "SUPER". Any larger code falls
// back to "UNKNOWN".
const char* link_speed_text(std::uint8_t speed) {
    static const char* const kTexts[] = {"UNKNOWN",  "LOW",   "FULL",      "HIGH",
                                         "VARIABLE", "SUPER", "SUPER_PLUS"};
    return speed < sizeof kTexts / sizeof kTexts[0] ? kTexts[speed] : kTexts[0];
}

std::string inquiry_device_name(const std::uint8_t* inquiry36) {
    return inquiry_field(inquiry36 + kInquiryVendor, kInquiryVendorLength) + " " +
           inquiry_field(inquiry36 + kInquiryProduct, kInquiryProductLength);
}

// The seed is taken modulo 2147483647, the generator's own modulus. The id is the first output for
// that seed.
std::uint32_t track_id_from_ticks(std::uint64_t ticks) {
    // minstd_rand0 turns a seed of 0 into 1 itself.
    std::minstd_rand0 generator(static_cast<std::uint32_t>(ticks % 2147483647u));
    return static_cast<std::uint32_t>(generator());
}

// The destructor is defaulted here, where SptiUsb_p is a complete type, as unique_ptr needs.
SptiUsb::SptiUsb() : d(std::make_unique<SptiUsb_p>()) {}
SptiUsb::~SptiUsb() = default;

// A failed inquiry also gives false.
bool SptiUsb::is_known_revision(dHandle& h) {
    bool known = false;
    return inquiry_known_revision(h, &known) == 0 && known;
}

// *known is cleared first, so a failed inquiry leaves it false.
std::int32_t SptiUsb::inquiry_known_revision(dHandle& h, bool* known) {
    *known = false;
    std::uint8_t inquiry[kInquiryLength] = {};
    if (const std::int32_t rc = InquiryProperty(h, inquiry, OSK_TIMEOUT_S))
        return rc;
    for (const char* revision : kKnownRevisions) {
        if (std::memcmp(inquiry + kInquiryRevision, revision, kInquiryRevisionLength) == 0)
            *known = true;
    }
    return 0;
}

// ic is written whatever the outcome, with whatever get_IC left in found.
bool SptiUsb::get_IC(dHandle& h, IC* ic) {
    IC found;
    const bool identified = d->get_IC(h, found) == 0;
    if (ic)
        *ic = found;
    return identified;
}

std::int32_t SptiUsb::get_device_str(dHandle& h, std::string* name) {
    std::uint8_t inquiry[kInquiryLength] = {};
    const std::int32_t rc = InquiryProperty(h, inquiry, OSK_TIMEOUT_S);
    if (rc != 0) {
        LIB_LOG(LOG_CRITICAL, "Inquiry device failed.");
        return rc;
    }
    const std::string device = inquiry_device_name(inquiry);
    LIB_LOG(LOG_INFO, "Vendor ID = %s, Product ID = %s, Device Name = %s",
            inquiry_field(inquiry + kInquiryVendor, kInquiryVendorLength).c_str(),
            inquiry_field(inquiry + kInquiryProduct, kInquiryProductLength).c_str(),
            device.c_str());
    if (name)
        *name = device;
    return 0;
}

// The version is asked of the running firmware. That read ignores errors, so a silent device is
// reported with the default-constructed record's values and rc 0.
std::int32_t SptiUsb::get_fwver_str(dHandle& h, std::string* version, std::string* build_date) {
    FwVersionRecord record;
    const std::int32_t rc = d->get_fw_ver(h, &record, false);
    if (rc != 0)
        return rc;
    const std::string version_text = record.version_text();
    const std::string date_text = record.build_date_text();
    LIB_LOG(LOG_INFO, "FW ver = %s, Build date = %s", version_text.c_str(), date_text.c_str());
    if (version)
        *version = version_text;
    if (build_date)
        *build_date = date_text;
    return 0;
}

// text is set only on success.
std::int32_t SptiUsb::get_bootmode_str(dHandle& h, std::string* text) {
    std::uint8_t mode = BOOT_UNKNOWN;
    const std::int32_t rc = d->get_bootmode(h, &mode);
    if (rc == 0 && text)
        *text = boot_mode_text(mode);
    return rc;
}

std::int32_t SptiUsb::get_lnkspeed_str(dHandle& h, std::string* text) {
    std::uint8_t speed = 0;
    const std::int32_t rc = d->get_usb3_lnkspeed(h, &speed);
    if (rc == 0 && text)
        *text = link_speed_text(speed);
    return rc;
}

// A non-zero id is kept and reported, so calling this again never replaces an id. When the write
// of a new id fails, *track_id already holds the generated value that did not reach the chip.
std::int32_t SptiUsb::write_trackID_autogen(dHandle& h, std::uint32_t* track_id) {
    std::uint32_t current = 0;
    if (d->read_misc_reg(h, REG_TRACK_ID, &current) != 0) {
        LIB_LOG(LOG_WARNING, "Unable to read trackID.");
        return -1;
    }
    if (current != 0) {
        if (track_id)
            *track_id = current;
        return 0;
    }
    const std::uint32_t generated = track_id_from_ticks(unique_ticks_now());
    if (track_id)
        *track_id = generated;
    return d->write_misc_reg(h, REG_TRACK_ID, generated);
}

std::int32_t SptiUsb::read_trackID(dHandle& h, std::uint32_t* track_id) {
    std::uint32_t current = 0;
    if (d->read_misc_reg(h, REG_TRACK_ID, &current) != 0) {
        LIB_LOG(LOG_WARNING, "Unable to read trackID.");
        return -1;
    }
    if (track_id)
        *track_id = current;
    return 0;
}

std::int32_t SptiUsb::fw_write_unlock(dHandle& h) {
    return d->fw_write_unlock(h);
}
