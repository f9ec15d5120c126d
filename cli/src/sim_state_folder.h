#pragma once
// Where kvlmp's virtual bridges keep their state when no --sim-state is given.

#include "sim/simulate_options.h"

#include <iosfwd>

// The default, sim-devices in the working folder, moves to the user's own data folder
// (~/.local/share/kvlmp) where the working folder cannot be written, as for an operator trying
// the tool from /, and says so on `err`. Anything else is returned as given.
sim::SimulateOptions with_writable_state_folder(sim::SimulateOptions simulate, std::ostream& err);
