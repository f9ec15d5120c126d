/*
 * Returns directories fixed by this unit's compile-time macros; program("x") gives bin_dir() +
 * "/x".
 */
#include "test_paths.h"

namespace kvl::test {

const std::string& bin_dir() {
    static const std::string dir = KVL_BIN_DIR;
    return dir;
}

const std::string& source_dir() {
    static const std::string dir = KVL_SOURCE_DIR;
    return dir;
}

std::string program(const char* name) {
    return bin_dir() + "/" + name;
}

} // namespace kvl::test
