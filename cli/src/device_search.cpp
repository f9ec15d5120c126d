/*
 * Runs one enumeration and blocks in a local event loop until the controller's list is ready, then
 * maps a user's device argument to list positions: all, a decimal index, or a path compared
 * without case.
 */
#include "device_search.h"

#include <QEventLoop>

#include <algorithm>
#include <cctype>

DeviceSearch::DeviceSearch()
    : controller_(std::make_unique<ENUM_DEVICE>(nullptr, true, true, nullptr)) {}

DeviceSearch::~DeviceSearch() = default;

Dlist::list& DeviceSearch::run() {
    QEventLoop loop;
    QObject::connect(controller_.get(), &ENUM_DEVICE::diskList_isReady, &loop, &QEventLoop::quit);
    controller_->on_searchDevice_triggered();
    loop.exec();
    return *controller_->device_list();
}

namespace {

bool same_text_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               // Each byte reaches toupper as unsigned char, so bytes above 127 stay in its
               // defined range.
               return std::toupper(x) == std::toupper(y);
           });
}

// At most six digits, so the stoul below cannot overflow; "0012" is index 12.
bool is_index(const std::string& text) {
    return !text.empty() && text.size() <= 6 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

bool select_devices(Dlist::list& devices, const std::string& dev,
                    std::vector<std::size_t>* positions, std::string* error) {
    positions->clear();
    if (dev.empty()) {
        for (std::size_t i = 0; i < devices.size(); ++i)
            positions->push_back(i);
        return true;
    }
    if (is_index(dev)) {
        const std::size_t index = std::stoul(dev);
        if (index < devices.size()) {
            positions->push_back(index);
            return true;
        }
        *error = "no device with index " + dev + " (" + std::to_string(devices.size()) + " found)";
        return false;
    }
    // The first path match wins; a later record with the same path is never selected.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (same_text_ignoring_case(devices[i].string_data(Dlist::UDK_PATH), dev)) {
            positions->push_back(i);
            return true;
        }
    }
    *error = "no device at \"" + dev + "\"";
    return false;
}
