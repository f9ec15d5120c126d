#pragma once
// What `--version` prints on both front ends, so a station's log and a bug report name the same
// build.

#include <string>

namespace build_version {

// The package version ("1.15.8").
const char* package_version();
// The commit the build was made from (12 hex digits, "-dirty" with uncommitted changes), or the
// configured fallback, or "unknown" outside a git checkout.
const char* commit();

// "<program> <package version>\ntool version <tool version>, commit <commit>\n".
std::string version_text(const std::string& program);

} // namespace build_version
