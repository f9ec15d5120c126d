#pragma once
// The paths the records keep for drive numbers, on every backend.

#include <string>

namespace testing_support {

inline std::string disk(int n) {
    return "\\\\.\\PHYSICALDRIVE" + std::to_string(n);
}

inline std::string cdrom(int n) {
    return "\\\\.\\CDROM" + std::to_string(n);
}

} // namespace testing_support
