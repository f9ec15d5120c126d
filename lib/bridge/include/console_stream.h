#pragma once
// The library's console lines: the "Sense Info: ..." line of a CHECK CONDITION and the
// configuration parser's errors. They go to standard output unless the front end names another
// stream (kvlmp keeps standard output for its results and uses standard error).

#include <cstdio>
#include <functional>
#include <string>

// Set once at start, before any request; null means standard output.
void set_console_stream(std::FILE* stream);

// Writes text in one call and flushes, so that lines of parallel workers do not interleave.
void console_write(const std::string& text);

// Where a CHECK CONDITION's "Sense Info: ..." line goes, with the path of the device that
// answered. Without a sink the line is written by console_write. A sink is set once at start.
using SenseSink = std::function<void(const std::string& device, const std::string& line)>;
void set_sense_sink(SenseSink sink);
void sense_write(const std::string& device, const std::string& line);
