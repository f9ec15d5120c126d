#include "console_stream.h"

#include <atomic>

namespace {

std::atomic<std::FILE*> g_console{nullptr}; // null: standard output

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
