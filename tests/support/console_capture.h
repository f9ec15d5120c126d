#pragma once
// Runs a test body with the library's console lines routed into a temporary stream, and tells
// what reached that stream and what reached standard output meanwhile.

#include "console_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace testing_support {

struct ConsoleOutput {
    std::string standard_output;
    std::string console;
};

inline ConsoleOutput capture_console(const std::function<void()>& body) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::tmpfile(), &std::fclose);
    if (!stream) {
        ADD_FAILURE() << "no temporary file for the console stream";
        return {};
    }
    struct Restore {
        ~Restore() { set_console_stream(nullptr); }
    } restore;
    set_console_stream(stream.get());
    ::testing::internal::CaptureStdout();
    body();
    ConsoleOutput out;
    out.standard_output = ::testing::internal::GetCapturedStdout();
    std::rewind(stream.get());
    char chunk[256];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, stream.get())) > 0)
        out.console.append(chunk, n);
    return out;
}

} // namespace testing_support
