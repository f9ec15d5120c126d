/*
 * The backend starts before the search, which reaches it, and the search is kept alive because
 * selected_ points into its list.
 */
#include "device_selection.h"

#include "exit_codes.h"

int DeviceSelection::open(const CommandContext& context, const std::string& dev) {
    std::string error;
    backend_ = start_backend(context.options, &error);
    if (!backend_) {
        context.report(error);
        return kExitUsage;
    }
    search_ = std::make_unique<DeviceSearch>();
    Dlist::list& found = search_->run();
    for (const Dlist::LostDevice& lost : found.lost())
        context.report(lost.path + ": lost during discovery: " + lost.cause);
    if (dev.empty())
        lost_ = found.lost();
    if (found.empty()) {
        context.report(no_device_found(*backend_));
        return kExitNoDevice;
    }
    if (!select_devices(found, dev, &positions_, &error)) {
        context.report(error);
        return kExitNoDevice;
    }
    for (std::size_t position : positions_)
        selected_.push_back(&found[position]);
    return kExitOk;
}
