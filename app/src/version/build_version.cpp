/*
 * Joins the build-time package version and commit with logfile's tool version into the `--version`
 * text.
 */
#include "build_version.h"

#include "build_commit.h"
#include "logfile.h"

namespace build_version {

const char* package_version() {
    return KVL_PACKAGE_VERSION;
}

const char* commit() {
    return KVL_BUILD_COMMIT;
}

std::string version_text(const std::string& program) {
    return program + " " + package_version() + "\ntool version " + logfile::kToolVersion +
           ", commit " + commit() + "\n";
}

} // namespace build_version
