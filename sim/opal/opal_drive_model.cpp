/*
 * Models an Opal drive's firmware operations over fixed-size parameter blocks. read() zeroes and
 * fills the discovery, identify, properties and MSID blocks. write() checks a block's length and
 * runs the matching operation, which authenticates as SID or Admin1 and then changes the TPer
 * tables or the shadow MBR, returning a status byte that outcome_of maps to an OpalOutcome. One
 * flag, mbr_session_open_, ties chunked MBR writes together across calls. A first chunk opens it;
 * a last chunk, any other write operation, an MSID read, a revert, a power cycle or a load closes
 * it. save() and load() keep identity and tables as JSON and the MBR bytes in a separate file.
 */
#include "opal_drive_model.h"

#include "drive_state_json.h"
#include "mbr_chunk.h"

#include <cstring>
#include <stdexcept>

namespace sim::opal {

namespace fs = std::filesystem;

namespace {

// The shadow MBR's bytes live in this file inside the device directory; the JSON records only
// their size and digest.
constexpr const char* kMbrFileName = "opal_mbr.bin";

// These fixed values are reported in the discovery block: one ComID starting at 0x1000, plus the
// Locking SP's admin and user authority counts.
constexpr std::uint16_t kBaseComId = 0x1000;
constexpr std::uint16_t kComIdCount = 1;
constexpr std::uint16_t kLockingSpAdminAuthorities = 4;
constexpr std::uint16_t kLockingSpUserAuthorities = 8;

// kStatusSuccess becomes done(). Any other status reaches the host as the method's status, not as
// an illegal request.
OpalOutcome outcome_of(std::uint8_t status) {
    return status == kStatusSuccess ? OpalOutcome::done() : OpalOutcome::method_status(status);
}

} // namespace

// tables_ and mbr_ are built from the stored identity_, not from the moved-from parameter. A plain
// drive's identity leaves mbr_table_size at 0.
OpalDriveModel::OpalDriveModel(DriveIdentity identity)
    : identity_(std::move(identity)), tables_(factory_tables(identity_)),
      mbr_(identity_.mbr_table_size) {}

// ---- dispatch

OpalOutcome OpalDriveModel::read(std::uint8_t operation, std::uint8_t* data, std::uint32_t length) {
    // `fill` writes into a block that read() has already zeroed; `needs_opal` refuses the
    // operation on a drive without a TPer.
    struct ReadOperation {
        std::uint8_t number;
        std::uint32_t length;
        bool needs_opal;
        void (OpalDriveModel::*fill)(std::uint8_t*) const;
    };
    // Discovery and identify are the drive's own; a drive without a TPer still answers them.
    static const ReadOperation kReads[] = {
        {kOpDiscovery, kDiscoveryLength, false, &OpalDriveModel::fill_discovery},
        {kOpIdentify, kIdentifyLength, false, &OpalDriveModel::fill_identify},
        {kOpProperties, kPropertiesLength, true, &OpalDriveModel::fill_properties},
        {kOpMsid, kMsidBlockLength, true, &OpalDriveModel::fill_msid},
    };
    for (const ReadOperation& entry : kReads) {
        if (entry.number != operation)
            continue;
        // The length must equal the block's fixed size exactly, and a null buffer is refused. For
        // example, a discovery read of kDiscoveryLength + 1 bytes is an illegal request.
        if (length != entry.length || data == nullptr ||
            (entry.needs_opal && !identity_.opal_supported))
            return OpalOutcome::illegal_request();
        // Reading the MSID takes an Admin SP session, which ends a pending MBR write session.
        if (operation == kOpMsid)
            mbr_session_open_ = false;
        // Zeroing first means every field a fill leaves alone reads as 0. A plain drive's
        // discovery block comes back all zeros because fill_discovery returns at once.
        std::memset(data, 0, length);
        (this->*entry.fill)(data);
        return OpalOutcome::done();
    }
    // An unknown operation number is refused the same way as a wrong length.
    return OpalOutcome::illegal_request();
}

OpalOutcome OpalDriveModel::write(std::uint8_t operation, const std::uint8_t* data,
                                  std::uint32_t length) {
    // A drive without Opal refuses every write, including MBR chunks.
    if (data == nullptr || !identity_.opal_supported)
        return OpalOutcome::illegal_request();
    // MBR chunks are handled before the table because their length varies within the chunk limits,
    // and because, unlike the other writes, they must not close the MBR write session.
    if (operation == kOpWriteMbr) {
        if (length < kMinMbrChunkLength || length > kMaxMbrChunkLength)
            return OpalOutcome::illegal_request();
        return outcome_of(write_mbr_chunk(data, length));
    }

    struct WriteOperation {
        std::uint8_t number;
        std::uint32_t length;
        std::uint8_t (OpalDriveModel::*run)(const std::uint8_t*);
    };
    static const WriteOperation kWrites[] = {
        {kOpTakeOwnership, kTakeOwnershipLength, &OpalDriveModel::take_ownership},
        {kOpActivateLockingSp, kActivateLength, &OpalDriveModel::activate_locking_sp},
        {kOpLockingRangeSetup, kLockingRangeLength, &OpalDriveModel::locking_range_setup},
        {kOpSetMbrEnable, kSetMbrEnableLength, &OpalDriveModel::set_mbr_enable},
        {kOpCheckMsid, kCheckMsidLength, &OpalDriveModel::check_msid},
        {kOpRevertLockingSp, kRevertLength, &OpalDriveModel::revert_locking_sp},
        {kOpRevertTper, kRevertLength, &OpalDriveModel::revert_tper},
        {kOpSetMbrDone, kSetMbrDoneLength, &OpalDriveModel::set_mbr_done},
    };
    for (const WriteOperation& entry : kWrites) {
        if (entry.number != operation)
            continue;
        // A wrong length is refused before the session flag is touched, so a malformed call leaves
        // a pending MBR write open.
        if (length != entry.length)
            return OpalOutcome::illegal_request();
        // The firmware runs one session at a time: any other method ends a pending MBR write.
        mbr_session_open_ = false;
        // The session is closed before the operation runs, so even a failed authentication ends
        // it.
        return outcome_of((this->*entry.run)(data));
    }
    return OpalOutcome::illegal_request();
}

void OpalDriveModel::power_cycle() {
    // A power cycle ends every session, so a chunked MBR write must start again with a first
    // chunk.
    mbr_session_open_ = false;
    // Each authority gets its own power_cycle; Admin1 gets one only while the Locking SP is
    // active.
    tables_.sid.power_cycle();
    if (tables_.admin1)
        tables_.admin1->power_cycle();
    // MBRControl's DoneOnReset holds PowerCycle: the host sees the shadow MBR again.
    tables_.mbr_done = false;
}

// ---- data in

std::uint8_t OpalDriveModel::discovery_flags() const {
    // A plain drive reports no flags at all.
    if (!identity_.opal_supported)
        return 0;
    // For example, an active Locking SP with MBR enabled but not done gives kFlagOpalSupported |
    // kFlagLockingEnabled | kFlagMbrEnabled.
    std::uint8_t flags = kFlagOpalSupported;
    if (tables_.locking_sp_active())
        flags |= kFlagLockingEnabled;
    if (tables_.mbr_enable)
        flags |= kFlagMbrEnabled;
    if (tables_.mbr_done)
        flags |= kFlagMbrDone;
    // kFlagLocked stays clear: the firmware's range set-up leaves read and write locking off.
    return flags;
}

void OpalDriveModel::fill_discovery(std::uint8_t* block) const {
    if (!identity_.opal_supported)
        return;
    // Multi-byte discovery fields are big-endian, unlike the little-endian properties block.
    put_be16(block + kDiscoveryFeatureCodeOffset, kOpalSsc2FeatureCode);
    block[kDiscoveryFlagsOffset] = discovery_flags();
    put_be16(block + kDiscoveryBaseComIdOffset, kBaseComId);
    put_be16(block + kDiscoveryComIdCountOffset, kComIdCount);
    put_be16(block + kDiscoveryAdminAuthoritiesOffset, kLockingSpAdminAuthorities);
    put_be16(block + kDiscoveryUserAuthoritiesOffset, kLockingSpUserAuthorities);
    // Both 0: SID's PIN starts as the MSID and a TPer revert makes it the MSID again.
    block[kDiscoveryInitialSidPinOffset] = 0;
    block[kDiscoverySidPinOnRevertOffset] = 0;
}

void OpalDriveModel::fill_identify(std::uint8_t* block) const {
    put_ascii(block + kIdentifySerialOffset, kIdentifySerialLength, identity_.serial);
    put_ascii(block + kIdentifyFirmwareOffset, kIdentifyFirmwareLength, identity_.firmware);
    put_ascii(block + kIdentifyModelOffset, kIdentifyModelLength, identity_.model);
}

void OpalDriveModel::fill_properties(std::uint8_t* block) const {
    put_le32(block + kPropMaxComPacketOffset, identity_.max_com_packet_size);
    put_le32(block + kPropMaxResponseComPacketOffset, identity_.max_response_com_packet_size);
    put_le32(block + kPropMaxPacketOffset, identity_.max_packet_size);
    put_le32(block + kPropMaxIndTokenOffset, identity_.max_ind_token_size);
}

void OpalDriveModel::fill_msid(std::uint8_t* block) const {
    // The count byte comes first and the MSID's bytes follow at kMsidDataOffset; the rest of the
    // block stays zero from read().
    block[kMsidLengthOffset] = std::uint8_t(identity_.msid.size());
    std::memcpy(block + kMsidDataOffset, identity_.msid.data(), identity_.msid.size());
}

// ---- authentication

std::uint8_t OpalDriveModel::authenticate(Authority& authority, const std::uint8_t* block,
                                          PasswordField field) {
    // A count larger than kMaxPasswordLength is refused as an invalid parameter before the
    // authority sees any password.
    Bytes password;
    if (!get_password(block, field, &password))
        return kStatusInvalidParameter;
    return authority.authenticate(password);
}

std::uint8_t OpalDriveModel::authenticate_admin1(const std::uint8_t* block, PasswordField field) {
    // A Manufactured-Inactive SP refuses StartSession as an invalid SP.
    if (!tables_.admin1)
        return kStatusInvalidParameter;
    // The password sits at `field`, which differs by operation: kPasswordAt9 for range set-up and
    // kPasswordAt1 for the other Admin1 operations.
    return authenticate(*tables_.admin1, block, field);
}

// ---- data out

std::uint8_t OpalDriveModel::take_ownership(const std::uint8_t* block) {
    // The new PIN comes from the block and must be non-empty. A bad count or an empty PIN fails
    // before SID is tried.
    Bytes new_pin;
    if (!get_password(block, kPasswordAt1, &new_pin) || new_pin.empty())
        return kStatusInvalidParameter;
    // The firmware signs in as SID with the MSID, so an owned drive refuses.
    const std::uint8_t status = tables_.sid.authenticate(identity_.msid);
    // SID's failure status is returned unchanged and the PIN stays as it was.
    if (status != kStatusSuccess)
        return status;
    tables_.sid.set_pin(new_pin);
    return kStatusSuccess;
}

std::uint8_t OpalDriveModel::activate_locking_sp(const std::uint8_t* block) {
    // SID must sign in with the block's password, which is its current PIN, whether that is still
    // the MSID or an owner's PIN.
    const std::uint8_t status = authenticate(tables_.sid, block, kPasswordAt1);
    if (status != kStatusSuccess)
        return status;
    // Activate on a Manufactured SP succeeds without effect.
    if (tables_.admin1)
        return kStatusSuccess;
    // Activation gives Admin1 the SID's PIN and starts the Locking SP's tables afresh.
    tables_.admin1.emplace(tables_.sid.pin());
    // The range, MBR flags and MBR contents are cleared, but media_key_generation is left as it
    // is.
    tables_.global_range_set_up = false;
    tables_.mbr_enable = false;
    tables_.mbr_done = false;
    mbr_.clear();
    return kStatusSuccess;
}

std::uint8_t OpalDriveModel::locking_range_setup(const std::uint8_t* block) {
    // Admin1's password for this operation is at kPasswordAt9, not kPasswordAt1.
    const std::uint8_t status = authenticate_admin1(block, kPasswordAt9);
    if (status != kStatusSuccess)
        return status;
    // The firmware sets up the global range only.
    if (block[kRangeNumberOffset] != 0)
        return kStatusInvalidParameter;
    // The range number is checked only after authentication, so a wrong password is reported ahead
    // of a nonzero range.
    tables_.global_range_set_up = true;
    return kStatusSuccess;
}

std::uint8_t OpalDriveModel::set_mbr_enable(const std::uint8_t* block) {
    const std::uint8_t status = authenticate_admin1(block, kPasswordAt1);
    if (status != kStatusSuccess)
        return status;
    // Nothing here clears the flag again; only activation, a revert or a load resets it.
    tables_.mbr_enable = true;
    return kStatusSuccess;
}

std::uint8_t OpalDriveModel::set_mbr_done(const std::uint8_t* block) {
    const std::uint8_t status = authenticate_admin1(block, kPasswordAt1);
    if (status != kStatusSuccess)
        return status;
    bool done = false;
    // Any byte other than 0 or 1 is an invalid parameter and leaves mbr_done unchanged.
    if (!get_flag(block[kMbrDoneValueOffset], &done))
        return kStatusInvalidParameter;
    tables_.mbr_done = done;
    return kStatusSuccess;
}

std::uint8_t OpalDriveModel::check_msid(const std::uint8_t* block) {
    // Succeeds only when the password at kPasswordAt9 matches SID's current PIN, so once ownership
    // is taken the MSID no longer passes.
    return authenticate(tables_.sid, block, kPasswordAt9);
}

std::uint8_t OpalDriveModel::revert_locking_sp(const std::uint8_t* block) {
    const std::uint8_t status = authenticate_admin1(block, kPasswordAt1);
    if (status != kStatusSuccess)
        return status;
    bool keep_media_key = false;
    // The keep flag must be 0 or 1; any other value is refused before anything is reverted.
    if (!get_flag(block[kRevertKeepKeyOffset], &keep_media_key))
        return kStatusInvalidParameter;
    // A flag of 1 keeps media_key_generation as it is; 0 advances it by one.
    revert_locking_sp_tables(keep_media_key);
    return kStatusSuccess;
}

std::uint8_t OpalDriveModel::revert_tper(const std::uint8_t* block) {
    const std::uint8_t status = authenticate(tables_.sid, block, kPasswordAt1);
    if (status != kStatusSuccess)
        return status;
    // The Admin SP's Revert has no way to keep the media key.
    if (block[kRevertKeepKeyOffset] != 0)
        return kStatusInvalidParameter;
    // An active Locking SP is reverted too, always discarding the media key, so a generation of 3
    // becomes 4.
    if (tables_.admin1)
        revert_locking_sp_tables(false);
    // SID's PIN returns to the MSID, so take_ownership succeeds again afterwards.
    tables_.sid.set_pin(identity_.msid);
    return kStatusSuccess;
}

std::uint8_t OpalDriveModel::write_mbr_chunk(const std::uint8_t* block, std::uint32_t length) {
    // Without Admin1 no chunk could authenticate, so every chunk is refused before parsing.
    if (!tables_.admin1)
        return kStatusInvalidParameter;
    MbrChunk chunk;
    std::uint8_t status = parse_mbr_chunk(block, length, &chunk);
    if (status != kStatusSuccess)
        return status;
    if (chunk.first) {
        // The flag is cleared before authenticating, so a first chunk with a wrong password leaves
        // no session open, even if one was open before.
        mbr_session_open_ = false;
        status = tables_.admin1->authenticate(chunk.password);
        if (status != kStatusSuccess)
            return status;
        mbr_session_open_ = true;
    } else if (!mbr_session_open_) {
        // Outside a session only Anybody speaks, and Anybody may not write the MBR table.
        return kStatusNotAuthorized;
    }
    // A chunk whose range falls outside the table is refused without writing any bytes.
    if (!mbr_.fits(chunk.image_offset, chunk.data_length))
        return kStatusInvalidParameter;
    mbr_.write(chunk.image_offset, chunk.data, chunk.data_length);
    // The session stays open after a non-last chunk, so later chunks need no password.
    if (chunk.last)
        mbr_session_open_ = false;
    return kStatusSuccess;
}

void OpalDriveModel::revert_locking_sp_tables(bool keep_media_key) {
    // The Locking SP goes back to inactive: Admin1 is removed, all its settings and the MBR bytes
    // are cleared, and any MBR write session ends.
    tables_.admin1.reset();
    tables_.global_range_set_up = false;
    tables_.mbr_enable = false;
    tables_.mbr_done = false;
    mbr_.clear();
    mbr_session_open_ = false;
    // When the key is discarded the generation advances, for example from 0 to 1.
    if (!keep_media_key)
        ++tables_.media_key_generation;
}

// ---- inspection

OpalDriveStatus OpalDriveModel::status() const {
    OpalDriveStatus status;
    status.opal_supported = identity_.opal_supported;
    if (!identity_.opal_supported)
        return status;
    // True on a factory drive and after a TPer revert; false once ownership has set another PIN.
    status.sid_pin_is_msid = tables_.sid.pin().matches(identity_.msid);
    status.locking_sp_active = tables_.locking_sp_active();
    status.global_range_set_up = tables_.global_range_set_up;
    status.mbr_enabled = tables_.mbr_enable;
    status.mbr_done = tables_.mbr_done;
    status.sid_locked_out = tables_.sid.locked_out();
    // Reports false while the Locking SP is inactive.
    status.admin1_locked_out = tables_.admin1 && tables_.admin1->locked_out();
    status.mbr_write_session_open = mbr_session_open_;
    status.media_key_generation = tables_.media_key_generation;
    status.mbr_table_size = mbr_.table_size();
    status.mbr_written_size = mbr_.written_size();
    return status;
}

bool OpalDriveModel::read_shadow_mbr(std::uint64_t offset, std::uint8_t* out,
                                     std::size_t length) const {
    // A plain drive always refuses, whatever its empty MBR could answer.
    return identity_.opal_supported && mbr_.read(offset, out, length);
}

// ---- persistence

fs::path OpalDriveModel::mbr_file(const fs::path& device_dir) const {
    return device_dir / kMbrFileName;
}

nlohmann::json OpalDriveModel::save(const fs::path& device_dir) const {
    // A plain drive writes no MBR file and records an empty MBR.
    if (!identity_.opal_supported)
        return drive_state_to_json(identity_, nullptr, {});
    const fs::path file = mbr_file(device_dir);
    std::error_code present_error;
    // The file is rewritten unless the cached record names the same path, the MBR revision is
    // unchanged since that write, and the file still exists. An error from fs::exists counts as
    // absent.
    const bool current = saved_mbr_ && saved_mbr_->file == file &&
                         saved_mbr_->revision == mbr_.revision() && fs::exists(file, present_error);
    if (!current) {
        std::error_code error;
        // A directory that cannot be created throws rather than returning partial state.
        fs::create_directories(device_dir, error);
        if (error)
            throw std::runtime_error("cannot create " + device_dir.string() + ": " +
                                     error.message());
        mbr_.save_file(file);
        // The cache is refreshed only after save_file returns, so a throwing write leaves the old
        // cache in place.
        saved_mbr_ = SavedMbr{file, mbr_.revision(), mbr_.digest()};
    }
    // The JSON carries the bytes written so far and the digest cached for the saved file.
    return drive_state_to_json(identity_, &tables_, {mbr_.written_size(), saved_mbr_->digest});
}

bool OpalDriveModel::load(const nlohmann::json& state, const fs::path& device_dir,
                          std::string* error) {
    std::string problem;
    DriveStateRecord record;
    // The JSON is parsed first; on failure the model is unchanged and `error` may be null.
    if (!drive_state_from_json(state, &record, &problem)) {
        if (error != nullptr)
            *error = problem;
        return false;
    }
    // The MBR is loaded into a local object, so the model stays untouched if load_file fails.
    ShadowMbr mbr(record.identity.mbr_table_size);
    const fs::path file = mbr_file(device_dir);
    // Only an Opal record carries tables, so a plain drive never reads the MBR file.
    if (record.tables && !mbr.load_file(file, record.mbr.size, record.mbr.digest, &problem)) {
        if (error != nullptr)
            *error = problem;
        return false;
    }

    // The model changes only here, after both the JSON and the file have been accepted.
    identity_ = std::move(record.identity);
    // Tables are absent only for a plain drive, which gets factory tables built from its identity.
    tables_ = record.tables ? *record.tables : factory_tables(identity_);
    mbr_ = std::move(mbr);
    mbr_session_open_ = false;
    if (identity_.opal_supported)
        saved_mbr_ = SavedMbr{file, mbr_.revision(), record.mbr.digest};
    else
        saved_mbr_.reset();
    return true;
}

} // namespace sim::opal
