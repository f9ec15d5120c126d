/*
 * Rebuilds a Bridge from a state store. load_saved_bridge reads the saved config and refuses a
 * chip other than the one asked for. restore_bridge then builds the bridge, replays flash sectors,
 * eFuse and registers into its chip, and sets the resume state. It either restores the Opal drive
 * or keeps its saved state on the bridge. restore_bridge dereferences saved.config.ic_uuid, so it
 * needs a config that carries one.
 */
#include "bridge_restore.h"

#include "chip.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

SavedBridge load_saved_bridge(const StateStore& state, const std::string& key,
                              const BridgeConfig& config) {
    SavedBridge saved = state.load(key);
    const ChipPreset& asked = preset_for(config);
    // Chips are matched by id, not by model name.
    if (asked.chip_id != saved.config.chip_id)
        throw std::invalid_argument(state.device_dir(key).string() + " holds a " +
                                    saved.config.model + ", not a " + asked.model +
                                    ". Use another state folder, or remove " + key + ".");
    // The adapter comes from the current config and overrides the saved one.
    saved.config.adapter = config.adapter;
    return saved;
}

std::shared_ptr<Bridge> restore_bridge(const StateStore& state, const std::string& key,
                                       const SavedBridge& saved, const OpalDriveFactory& factory) {
    auto bridge = std::make_shared<Bridge>(key, saved.config, *saved.config.ic_uuid);
    bridge->with_chip([&](Chip& chip) {
        Flash::Sector sector;
        for (const auto& [offset, bytes] : saved.flash_sectors) {
            // Each saved entry must hold at least one full sector of bytes, because exactly one
            // sector is copied from it.
            std::copy_n(bytes.begin(), sector.size(), sector.begin());
            chip.flash().load_sector(offset, sector);
        }
        chip.flash().take_dirty_sectors(); // flash.bin already holds it
        chip.efuse().load(saved.efuse);
        for (const auto& [offset, value] : saved.registers)
            chip.registers().restore(offset, value);
    });
    bridge->set_resume_state(saved.resume);
    if (!saved.opal.is_null()) {
        const std::string preset_name = saved.opal.value("preset", "");
        // Only "factory" and "no-opal" are accepted. A missing preset reads as an empty string and
        // is refused too.
        if (preset_name != "factory" && preset_name != "no-opal")
            throw StateError("Damaged simulation state " +
                             (state.device_dir(key) / "state.json").string() +
                             ": its Opal drive has an unknown preset.");
        const OpalPreset preset =
            preset_name == "no-opal" ? OpalPreset::NoOpal : OpalPreset::Factory;
        // Without a factory the raw Opal JSON is kept on the bridge rather than dropped. A missing
        // "state" entry is passed to load as null.
        if (factory) {
            auto drive = factory(preset);
            std::string error;
            if (!drive->load(saved.opal.value("state", nlohmann::json()), state.device_dir(key),
                             &error))
                throw StateError("Damaged simulation state in " + state.device_dir(key).string() +
                                 ": its Opal drive cannot be restored (" + error + ").");
            bridge->attach_opal_drive(std::move(drive), preset);
        } else {
            bridge->keep_unattached_opal_state(saved.opal);
        }
    }
    return bridge;
}

} // namespace sim
