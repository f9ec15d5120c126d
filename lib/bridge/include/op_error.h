#pragma once
// The error a multi-step routine raises inside itself: its formatted message and the code the
// routine returns. Routines catch it at their own end, log the message under their own name and
// return the code, so it never leaves the library.

#include "printf_format.h"

#include <cstdint>
#include <stdexcept>
#include <string>

class OpError : public std::runtime_error {
public:
    OpError(std::int32_t code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    std::int32_t code() const { return code_; }

private:
    std::int32_t code_;
};

// printf-style text of any length.
std::string format_text(const char* format, ...) KVL_PRINTF_FORMAT(1, 2);

// Throws OpError(code, formatted message).
[[noreturn]] void raise_error(std::int32_t code, const char* format, ...) KVL_PRINTF_FORMAT(2, 3);
