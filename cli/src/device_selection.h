#pragma once
// What list, info and run share before they act: the backend started, one device search, and
// the devices DEV names, each failure told to the user with its exit code.

#include "backend.h"
#include "commands.h"
#include "device_search.h"
#include "disklist.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class DeviceSelection {
public:
    // Starts the backend, searches and selects the devices `dev` names (every device found for
    // an empty `dev`). Every drive the search lost is named on standard error. Returns kExitOk,
    // or the exit code after the cause has been reported: usage for a backend that cannot
    // start, no device for none found or none named.
    int open(const CommandContext& context, const std::string& dev);

    // The selected devices in list order, and the list index of each.
    const Dlist::DLIST_SEL& devices() const { return selected_; }
    const std::vector<std::size_t>& indexes() const { return positions_; }
    // The drives the search found but lost, when `dev` was empty (they belong to "every
    // device"); none when a device was named.
    const std::vector<Dlist::LostDevice>& lost() const { return lost_; }
    // The search, for its controller's arrival notices.
    DeviceSearch& search() { return *search_; }
    const Backend& backend() const { return *backend_; }

private:
    // Declared first so that the search ends before the backend it reaches.
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<DeviceSearch> search_;
    Dlist::DLIST_SEL selected_;
    std::vector<std::size_t> positions_;
    std::vector<Dlist::LostDevice> lost_;
};
