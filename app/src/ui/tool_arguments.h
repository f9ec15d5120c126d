#pragma once
// The operator tool's command line, as the application object leaves it (Qt's own options such
// as -platform taken out): the simulation options, read the way kvlmp reads its own.
//
//     kvlmptool [--simulate SPEC] [--sim-state DIR] [--sim-timing NAME] [--sim-faults SPEC]
//
// Each also takes the "--option=value" form; the last of a repeated option counts.

#include "sim/simulate_options.h"

#include <QStringList>

#include <string>

// `arguments` starts with the program's name (QCoreApplication::arguments()). False with a
// message for the user on a word that is no simulation option, a missing or a bad value.
bool read_simulate_arguments(const QStringList& arguments, sim::SimulateOptions* options,
                             std::string* error);
