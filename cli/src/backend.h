#pragma once
// The one place that decides which devices kvlmp talks to: the virtual bridges of a state
// folder with --simulate, otherwise the native backend of this system.

#include "global_options.h"

#include <memory>
#include <string>

// Keeps the chosen backend installed (and a simulation's state folder locked) while it lives.
class Backend {
public:
    virtual ~Backend() = default;
    // What may explain finding no device (a user without access to the device nodes); empty
    // when nothing does.
    virtual std::string nothing_found_hint() const { return {}; }
};

// "no device found", with the backend's hint when it has one.
std::string no_device_found(const Backend& backend);

// Installs the backend the options ask for. Returns null and a message for the user when it
// cannot: the state folder is in use or damaged, or no native backend was built.
std::unique_ptr<Backend> start_backend(const GlobalOptions& options, std::string* error);
