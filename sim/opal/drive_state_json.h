#pragma once
// The drive's object in the device's state.json. Passwords appear only as salted digests; the
// shadow MBR's bytes live in a file of their own, the object records their size and digest.

#include "drive_tables.h"
#include "sha256.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace sim::opal {

struct ShadowMbrRecord {
    std::uint64_t size = 0;
    Sha256Digest digest{};
};

nlohmann::json drive_state_to_json(const DriveIdentity& identity, const TperTables* tables,
                                   const ShadowMbrRecord& mbr);

struct DriveStateRecord {
    DriveIdentity identity;
    std::optional<TperTables> tables; // present exactly when the drive has Opal
    ShadowMbrRecord mbr;
};

// Reads what drive_state_to_json wrote. Returns false and names the damaged field in `error`.
bool drive_state_from_json(const nlohmann::json& state, DriveStateRecord* record,
                           std::string* error);

} // namespace sim::opal
