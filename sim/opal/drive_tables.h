#pragma once
// What an Opal drive model remembers across power loss: its fixed identity and the TCG tables
// that the operations change.

#include "authority.h"
#include "block_fields.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sim::opal {

// Fixed at manufacture.
struct DriveIdentity {
    bool opal_supported = false;
    std::string serial;   // at most kIdentifySerialLength ASCII characters
    std::string firmware; // at most kIdentifyFirmwareLength
    std::string model;    // at most kIdentifyModelLength
    // The rest is meaningful only with Opal.
    Bytes msid; // 1..kMaxPasswordLength bytes
    std::uint32_t max_com_packet_size = 0;
    std::uint32_t max_response_com_packet_size = 0;
    std::uint32_t max_packet_size = 0;
    std::uint32_t max_ind_token_size = 0;
    std::uint64_t mbr_table_size = 0;
};

// The Admin SP's and Locking SP's state, as far as the firmware's operations reach it.
struct TperTables {
    explicit TperTables(const PinDigest& sid_pin) : sid(sid_pin) {}

    Authority sid;                   // its PIN is the MSID until someone takes ownership
    std::optional<Authority> admin1; // exists while the Locking SP is active
    bool global_range_set_up = false;
    bool mbr_enable = false;
    bool mbr_done = false;
    // Advances whenever a revert discards the global range's media key (user data erased).
    std::uint32_t media_key_generation = 0;

    bool locking_sp_active() const { return admin1.has_value(); }
};

DriveIdentity factory_opal_identity();
DriveIdentity plain_drive_identity();

// The tables of a drive as it leaves the factory: SID's PIN is the MSID, Locking SP inactive.
TperTables factory_tables(const DriveIdentity& identity);

} // namespace sim::opal
