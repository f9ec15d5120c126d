#pragma once
// Device records as the enumeration starts them, for tests of what reads them.

#include "disklist.h"
#include "drive_paths.h"

#include <string>

namespace testing_support {

// A record of the drive at `path`, as the walk makes it before the target check.
inline Dlist::DEVICE_INF record_of(const std::string& path) {
    Dlist::DEVICE_INF record;
    record.setUserData(Dlist::UDK_PATH, path);
    return record;
}

} // namespace testing_support
