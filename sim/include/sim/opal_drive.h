#pragma once
// The self-encrypting drive behind a virtual bridge. The bridge firmware runs the TCG exchanges
// with the drive; the chip hands each Opal vendor command (0xA8 data in, 0x27 data out, the
// operation number in CDB byte 5) to this model and reports a refusal as CHECK CONDITION whose
// sense carries the TCG method status code in its ASCQ.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// What an Opal operation ended with.
struct OpalOutcome {
    enum class Kind {
        Done,          // success; data in (if any) is in the buffer
        MethodStatus,  // the drive refused; `status` is the TCG method status code (1..63)
        IllegalRequest // unknown operation or wrong transfer length for it
    };
    Kind kind = Kind::Done;
    std::uint8_t status = 0;

    static OpalOutcome done() { return {}; }
    static OpalOutcome method_status(std::uint8_t code) { return {Kind::MethodStatus, code}; }
    static OpalOutcome illegal_request() { return {Kind::IllegalRequest, 0}; }
};

class OpalDrive {
public:
    virtual ~OpalDrive() = default;

    // 0xA8: fills `data` (length bytes) for the operation.
    virtual OpalOutcome read(std::uint8_t operation, std::uint8_t* data, std::uint32_t length) = 0;
    // 0x27: consumes `data` (length bytes) for the operation.
    virtual OpalOutcome write(std::uint8_t operation, const std::uint8_t* data,
                              std::uint32_t length) = 0;

    // The drive loses power (unplug or bridge restart): sessions end, a locked-out authority is
    // usable again, MBR done falls back as the TCG rules say.
    virtual void power_cycle() = 0;

    // Persistence: the returned object goes into the device's state.json; large data (the shadow
    // MBR) goes into files of its own inside `device_dir`.
    virtual nlohmann::json save(const std::filesystem::path& device_dir) const = 0;
    // Restores what save() wrote; returns false and a reason when the state is damaged.
    virtual bool load(const nlohmann::json& state, const std::filesystem::path& device_dir,
                      std::string* error) = 0;
};

enum class OpalPreset {
    NoOpal,  // a plain drive: discovery reports no Opal feature
    Factory, // Opal drive fresh from the factory: MSID set, not owned, Locking SP inactive
};

std::unique_ptr<OpalDrive> make_opal_drive(OpalPreset preset);

} // namespace sim
