#pragma once
// The library log line: "[LEVEL]Class::operation(line) message". Only WARNING and above are
// emitted; each finished line goes to the debugger output, then to the application sink.

#include "printf_format.h"

#include <cstdarg>
#include <functional>
#include <string>

enum LibLogLevel : int {
    LOG_INFO = 0,
    LOG_DEBUG = 1,
    LOG_WARNING = 2,
    LOG_CRITICAL = 3,
    LOG_FATAL = 4,
};

// source_file is accepted for the callers' convenience and not written.
void lib_log(int level, const char* source_file, const char* operation, int line,
             const char* format, ...) KVL_PRINTF_FORMAT(5, 6);
void lib_log(int level, const char* source_file, const char* operation, int line,
             const wchar_t* format, ...);

// Receives each finished line (newline included). The Qt layer installs one that hands the line
// to the Qt message channel; without one, lines reach only the debugger output.
using LibLogSink = std::function<void(const std::string& line)>;
void lib_log_set_sink(LibLogSink sink);

namespace lib_log_detail {
// printf-style formatting into a string of any length.
std::string vformat(const char* format, va_list args);
// "int SptiUsb_p::read_flash(dHandle&, ...)" -> "SptiUsb_p::read_flash"; keeps the last two
// scope components so namespaces do not crowd the line.
std::string operation_name(const char* pretty_function);
} // namespace lib_log_detail

#define LIB_LOG(level, ...)                                                                        \
    lib_log((level), __FILE__, lib_log_detail::operation_name(__PRETTY_FUNCTION__).c_str(),        \
            __LINE__, __VA_ARGS__)
