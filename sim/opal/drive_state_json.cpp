/*
 * Converts a drive's identity, TPer tables and shadow MBR record to and from the drive's JSON
 * object, storing PINs as hex salt and digest pairs. drive_state_to_json always writes the
 * identity fields and adds a "tper" object only for an Opal drive whose tables are given.
 * drive_state_from_json reads the same layout through a chain of JsonFields readers that share one
 * problem string, so the first damaged field stops all later reads and is the one reported. The
 * record is handed back only once the whole object has passed, including the cross-check between
 * the Locking SP's state and its settings.
 */
#include "drive_state_json.h"

#include "hex_text.h"
#include "json_fields.h"

#include <algorithm>

namespace sim::opal {

namespace {

// Written as "format" and required to match exactly on load; any other number is refused.
constexpr std::uint64_t kStateFormat = 1;
// Upper bound for "mbr_table_size", and through it for the recorded shadow MBR size: 2^32 bytes,
// so the factory table of 128 MiB (134217728 bytes) passes.
constexpr std::uint64_t kMaxMbrTableSize = std::uint64_t(1) << 32;

nlohmann::json pin_to_json(const PinDigest& pin) {
    return {{"salt", to_hex(pin.salt.data(), pin.salt.size())},
            {"sha256", to_hex(pin.digest.data(), pin.digest.size())}};
}

// The hex reads demand exactly the arrays' sizes, so a successful read fills both arrays
// completely. After any failure the PIN keeps its default contents, and the caller discards it
// because the shared problem string is set.
PinDigest pin_from_json(JsonFields fields) {
    PinDigest pin;
    const Bytes salt = fields.hex("salt", pin.salt.size(), pin.salt.size());
    const Bytes digest = fields.hex("sha256", pin.digest.size(), pin.digest.size());
    if (fields.ok()) {
        std::copy(salt.begin(), salt.end(), pin.salt.begin());
        std::copy(digest.begin(), digest.end(), pin.digest.begin());
    }
    return pin;
}

} // namespace

// `tables` may be null. With a null pointer, or for a drive without Opal, only the five top-level
// fields are written.
nlohmann::json drive_state_to_json(const DriveIdentity& identity, const TperTables* tables,
                                   const ShadowMbrRecord& mbr) {
    nlohmann::json state = {
        {"format", kStateFormat},    {"opal_supported", identity.opal_supported},
        {"serial", identity.serial}, {"firmware", identity.firmware},
        {"model", identity.model},
    };
    if (!identity.opal_supported || tables == nullptr)
        return state;
    nlohmann::json tper = {
        {"msid", to_hex(identity.msid.data(), identity.msid.size())},
        {"max_com_packet_size", identity.max_com_packet_size},
        {"max_response_com_packet_size", identity.max_response_com_packet_size},
        {"max_packet_size", identity.max_packet_size},
        {"max_ind_token_size", identity.max_ind_token_size},
        {"mbr_table_size", identity.mbr_table_size},
        {"sid_pin", pin_to_json(tables->sid.pin())},
        {"locking_sp_active", tables->locking_sp_active()},
        {"global_range_set_up", tables->global_range_set_up},
        {"mbr_enable", tables->mbr_enable},
        {"mbr_done", tables->mbr_done},
        {"media_key_generation", tables->media_key_generation},
        {"shadow_mbr",
         {{"size", mbr.size}, {"sha256", to_hex(mbr.digest.data(), mbr.digest.size())}}},
    };
    // Admin1 exists only while the Locking SP is active, so "admin1_pin" appears exactly when
    // "locking_sp_active" is true, and the reader relies on that pairing.
    if (tables->admin1)
        tper["admin1_pin"] = pin_to_json(tables->admin1->pin());
    state["tper"] = std::move(tper);
    return state;
}

bool drive_state_from_json(const nlohmann::json& state, DriveStateRecord* record,
                           std::string* error) {
    // The one error slot that every reader below writes into. JsonFields keeps only the first
    // problem, and a non-empty value here makes every later getter return neutral values.
    std::string problem;
    JsonFields fields(state, "opal", &problem);
    // Any size is accepted here so that an unknown format is reported as an unknown format rather
    // than as an out-of-range number.
    const std::uint64_t format = fields.number("format", UINT64_MAX);
    if (fields.ok() && format != kStateFormat)
        problem = "opal.format: unknown format " + std::to_string(format);

    DriveStateRecord loaded;
    loaded.identity.opal_supported = fields.boolean("opal_supported");
    loaded.identity.serial = fields.text("serial", kIdentifySerialLength);
    loaded.identity.firmware = fields.text("firmware", kIdentifyFirmwareLength);
    loaded.identity.model = fields.text("model", kIdentifyModelLength);

    // The "tper" object is read only for an Opal drive, so a plain drive's record keeps its tables
    // absent, matching what drive_state_to_json writes.
    if (fields.ok() && loaded.identity.opal_supported) {
        JsonFields tper = fields.object("tper");
        DriveIdentity& identity = loaded.identity;
        identity.msid = tper.hex("msid", 1, kMaxPasswordLength);
        identity.max_com_packet_size =
            std::uint32_t(tper.number("max_com_packet_size", UINT32_MAX));
        identity.max_response_com_packet_size =
            std::uint32_t(tper.number("max_response_com_packet_size", UINT32_MAX));
        identity.max_packet_size = std::uint32_t(tper.number("max_packet_size", UINT32_MAX));
        identity.max_ind_token_size = std::uint32_t(tper.number("max_ind_token_size", UINT32_MAX));
        // A table size of up to 2^32 bytes is accepted, and that value then caps the shadow MBR
        // size read below.
        identity.mbr_table_size = tper.number("mbr_table_size", kMaxMbrTableSize);

        // "locking_sp_active" decides whether "admin1_pin" is required. If the SP is marked active
        // and the PIN object is absent, the load fails with "missing".
        TperTables tables(pin_from_json(tper.object("sid_pin")));
        if (tper.boolean("locking_sp_active"))
            tables.admin1.emplace(pin_from_json(tper.object("admin1_pin")));
        tables.global_range_set_up = tper.boolean("global_range_set_up");
        tables.mbr_enable = tper.boolean("mbr_enable");
        tables.mbr_done = tper.boolean("mbr_done");
        tables.media_key_generation =
            std::uint32_t(tper.number("media_key_generation", UINT32_MAX));

        JsonFields mbr = tper.object("shadow_mbr");
        // The recorded size cannot exceed the table size read above. For example, 134217729
        // against a 134217728-byte table fails as "opal.tper.shadow_mbr.size: 134217729 exceeds
        // 134217728".
        loaded.mbr.size = mbr.number("size", identity.mbr_table_size);
        const Bytes digest = mbr.hex("sha256", loaded.mbr.digest.size(), loaded.mbr.digest.size());
        if (mbr.ok())
            std::copy(digest.begin(), digest.end(), loaded.mbr.digest.begin());
        // Range set-up, MBR flags and MBR contents exist only while the Locking SP is active.
        // media_key_generation is left out of this check because a revert advances it rather than
        // clearing it.
        if (tper.ok() && !tables.admin1 &&
            (tables.global_range_set_up || tables.mbr_enable || tables.mbr_done ||
             loaded.mbr.size != 0))
            problem = "opal.tper: Locking SP settings present while the Locking SP is inactive";
        loaded.tables = tables;
    }
    // On any problem `record` is left untouched; only a fully valid read replaces it.
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    *record = std::move(loaded);
    return true;
}

} // namespace sim::opal
