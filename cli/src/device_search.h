#pragma once
// One device search with the enumeration controller, as the operator tool runs it, waited for
// on the calling thread's event loop.

#include "disklist.h"
#include "enum_device.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class DeviceSearch {
public:
    // The controller identifies chip models and names devices by port, like the operator tool.
    DeviceSearch();
    ~DeviceSearch();
    DeviceSearch(const DeviceSearch&) = delete;
    DeviceSearch& operator=(const DeviceSearch&) = delete;

    // Runs one enumeration and returns the controller's list, valid while this object lives.
    Dlist::list& run();

private:
    std::unique_ptr<ENUM_DEVICE> controller_;
};

// The list positions of the records `dev` names: all of them for an empty `dev`, else the one
// with that index (as `list` prints it) or with that device path (case ignored). Returns false
// and a message when none matches.
bool select_devices(Dlist::list& devices, const std::string& dev,
                    std::vector<std::size_t>* positions, std::string* error);
