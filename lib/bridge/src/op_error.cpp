/*
 * Printf-style helpers over lib_log_detail::vformat: one returns the formatted text, and the other
 * throws it as an OpError carrying the given code.
 */
#include "op_error.h"

#include "lib_log.h"

#include <cstdarg>
#include <cstdio>

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = lib_log_detail::vformat(format, args);
    va_end(args);
    return text;
}

// Never returns; the va_list is ended before the throw.
void raise_error(std::int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = lib_log_detail::vformat(format, args);
    va_end(args);
    throw OpError(code, text);
}
