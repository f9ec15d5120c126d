#pragma once
// A bridge brought back from the state folder as it was saved: same chip, flash, eFuse,
// registers, boot and Opal drive.

#include "sim/bridge.h"
#include "sim/opal_drive.h"
#include "sim/state_store.h"

#include <functional>
#include <memory>
#include <string>

namespace sim {

using OpalDriveFactory = std::function<std::unique_ptr<OpalDrive>(OpalPreset)>;

// The saved bridge `key`, with the adapter `config` asks for. Throws std::invalid_argument when
// the folder holds another chip than `config` names, StateError when the state is damaged.
SavedBridge load_saved_bridge(const StateStore& state, const std::string& key,
                              const BridgeConfig& config);

// The bridge `saved` describes. Without a factory an Opal drive's state is kept, unattached, to
// be saved again as it was. Throws StateError when the Opal drive's state is damaged.
std::shared_ptr<Bridge> restore_bridge(const StateStore& state, const std::string& key,
                                       const SavedBridge& saved, const OpalDriveFactory& factory);

} // namespace sim
