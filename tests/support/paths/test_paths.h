#pragma once

#include <string>

// Where this build put its programs, and the root of the tree it was built from. Kept out of the
// test units' compile commands so that a clone in another folder compiles them to the same
// objects (and the compiler cache finds them).
namespace kvl::test {

const std::string& bin_dir();
const std::string& source_dir();

// bin_dir()/name: a program of this build.
std::string program(const char* name);

} // namespace kvl::test
