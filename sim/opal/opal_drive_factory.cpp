/*
 * Builds drive models from presets. It also gives callers that hold only an OpalDrive reference
 * access to inspection that only OpalDriveModel offers, via dynamic_cast.
 */
#include "opal_drive_model.h"

#include <stdexcept>

namespace sim {

std::unique_ptr<OpalDrive> make_opal_drive(OpalPreset preset) {
    switch (preset) {
    case OpalPreset::NoOpal:
        return std::make_unique<opal::OpalDriveModel>(opal::plain_drive_identity());
    case OpalPreset::Factory:
        return std::make_unique<opal::OpalDriveModel>(opal::factory_opal_identity());
    }
    // Reached only for a preset value outside the two handled enumerators, such as one cast from
    // an integer.
    throw std::invalid_argument("unknown Opal drive preset");
}

OpalDriveStatus opal_drive_status(const OpalDrive& drive) {
    const auto* model = dynamic_cast<const opal::OpalDriveModel*>(&drive);
    // Any other OpalDrive implementation reports a default-constructed status, and read_shadow_mbr
    // below returns false for it.
    return model != nullptr ? model->status() : OpalDriveStatus{};
}

bool read_shadow_mbr(const OpalDrive& drive, std::uint64_t offset, std::uint8_t* out,
                     std::size_t length) {
    const auto* model = dynamic_cast<const opal::OpalDriveModel*>(&drive);
    return model != nullptr && model->read_shadow_mbr(offset, out, length);
}

} // namespace sim
