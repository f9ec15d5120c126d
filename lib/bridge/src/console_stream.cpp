/*
 * Writes console text to a replaceable stream, standard output while none is set, flushing after
 * each write; sense lines go to an installed sink with their device name, or to the console when
 * no sink is set.
 */
#include "console_stream.h"

#include <atomic>
#include <utility>

namespace {

std::atomic<std::FILE*> g_console{nullptr}; // null: standard output
SenseSink g_sense_sink;                     // set before any request, then only read

} // namespace

void set_console_stream(std::FILE* stream) {
    g_console.store(stream);
}

void console_write(const std::string& text) {
    std::FILE* stream = g_console.load();
    if (!stream)
        stream = stdout;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void set_sense_sink(SenseSink sink) {
    g_sense_sink = std::move(sink);
}

void sense_write(const std::string& device, const std::string& line) {
    if (g_sense_sink)
        g_sense_sink(device, line);
    else
        console_write(line);
}
