// The bridges and the state folder: a new bridge, or the one the folder holds for its key, and
// the bridges saved there as they change.

#include "sim/bus.h"

#include "bridge_restore.h"
#include "chip_identity.h"

namespace sim {

// Caller holds mutex_.
std::shared_ptr<Bridge> Bus::make_bridge(const std::string& key, const BridgeConfig& config) {
    const auto& factory = options_.opal_factory;
    if (!options_.state || !options_.state->has_device(key)) {
        const std::uint32_t uuid = config.ic_uuid ? *config.ic_uuid : uuids_->next();
        auto bridge = std::make_shared<Bridge>(key, config, uuid);
        uuids_->note_used(uuid);
        if (factory && config.opal)
            bridge->attach_opal_drive(factory(*config.opal), *config.opal);
        return bridge;
    }
    const SavedBridge saved = load_saved_bridge(*options_.state, key, config);
    uuids_->note_used(*saved.config.ic_uuid);
    return restore_bridge(*options_.state, key, saved, factory);
}

void Bus::changed(const StorageDevice& device) {
    if (!options_.state || !dynamic_cast<const Bridge*>(&device))
        return;
    // Saved when its handle is closed (or the bus goes), not on every write: a burst of
    // writes under one handle goes to disk once, and nobody waits for a timer.
    std::lock_guard<std::mutex> lock(save_mutex_);
    dirty_.insert(device.key());
}

void Bus::flush(const StorageDevice& device) {
    if (!options_.state)
        return;
    {
        std::lock_guard<std::mutex> lock(save_mutex_);
        if (dirty_.erase(device.key()) == 0)
            return;
    }
    save_keys({device.key()});
}

void Bus::save_dirty() {
    std::set<std::string> keys;
    {
        std::lock_guard<std::mutex> lock(save_mutex_);
        keys.swap(dirty_);
    }
    save_keys(keys);
}

void Bus::save_keys(const std::set<std::string>& keys) {
    for (const std::string& key : keys) {
        auto bridge = std::dynamic_pointer_cast<Bridge>(find(key));
        if (!bridge)
            continue;
        try {
            options_.state->save(*bridge);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(save_mutex_);
            last_save_error_ = e.what();
        }
    }
}

void Bus::save() {
    if (options_.state)
        save_dirty();
}

std::string Bus::last_save_error() const {
    std::lock_guard<std::mutex> lock(save_mutex_);
    return last_save_error_;
}

} // namespace sim
