#pragma once
// The self-encrypting drive behind a virtual bridge, serving the firmware's Opal operations with
// the TCG Core and Opal SSC rules a real drive applies. See README.md beside this file for the
// states, the discovery flags and which method status each refusal gives.

#include "drive_tables.h"
#include "shadow_mbr.h"

#include "sim/opal_drive.h"
#include "sim/opal_drive_state.h"

#include <filesystem>

namespace sim::opal {

// Not thread-safe: the bridge chip runs one command at a time.
class OpalDriveModel final : public OpalDrive {
public:
    // A drive of `identity` as it leaves the factory.
    explicit OpalDriveModel(DriveIdentity identity);

    OpalOutcome read(std::uint8_t operation, std::uint8_t* data, std::uint32_t length) override;
    OpalOutcome write(std::uint8_t operation, const std::uint8_t* data,
                      std::uint32_t length) override;
    void power_cycle() override;
    nlohmann::json save(const std::filesystem::path& device_dir) const override;
    bool load(const nlohmann::json& state, const std::filesystem::path& device_dir,
              std::string* error) override;

    OpalDriveStatus status() const;
    bool read_shadow_mbr(std::uint64_t offset, std::uint8_t* out, std::size_t length) const;

private:
    // Data in.
    void fill_discovery(std::uint8_t* block) const;
    void fill_identify(std::uint8_t* block) const;
    void fill_properties(std::uint8_t* block) const;
    void fill_msid(std::uint8_t* block) const;
    std::uint8_t discovery_flags() const;

    // Data out; each gives a method status.
    std::uint8_t take_ownership(const std::uint8_t* block);
    std::uint8_t activate_locking_sp(const std::uint8_t* block);
    std::uint8_t locking_range_setup(const std::uint8_t* block);
    std::uint8_t set_mbr_enable(const std::uint8_t* block);
    std::uint8_t set_mbr_done(const std::uint8_t* block);
    std::uint8_t check_msid(const std::uint8_t* block);
    std::uint8_t revert_locking_sp(const std::uint8_t* block);
    std::uint8_t revert_tper(const std::uint8_t* block);
    std::uint8_t write_mbr_chunk(const std::uint8_t* block, std::uint32_t length);

    // Authenticates `authority` with the password `block` carries at `field`.
    static std::uint8_t authenticate(Authority& authority, const std::uint8_t* block,
                                     PasswordField field);
    // Authenticates Admin1 after checking that the Locking SP can open a session at all.
    std::uint8_t authenticate_admin1(const std::uint8_t* block, PasswordField field);
    // The Locking SP back to Manufactured-Inactive; `keep_media_key` spares the user data.
    void revert_locking_sp_tables(bool keep_media_key);

    std::filesystem::path mbr_file(const std::filesystem::path& device_dir) const;

    DriveIdentity identity_;
    TperTables tables_;
    ShadowMbr mbr_;
    // Volatile: an MBR write session opened by a first chunk and closed by a last one.
    bool mbr_session_open_ = false;

    // Which table revision was last saved where, so an unchanged shadow MBR is not rewritten on
    // every save.
    struct SavedMbr {
        std::filesystem::path file;
        std::uint64_t revision = 0;
        Sha256Digest digest{};
    };
    mutable std::optional<SavedMbr> saved_mbr_;
};

} // namespace sim::opal
