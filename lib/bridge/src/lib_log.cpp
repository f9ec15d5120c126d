/*
 * Formats log messages at warning level or above from narrow or wide printf-style formats and
 * prefixes a level tag, the operation and the line. Each line goes to the platform's debug output
 * and to an optional sink. The sink is a global, set by lib_log_set_sink and guarded by a mutex.
 */
#include "lib_log.h"

#include "platform/device_io.h"
#include "platform/services.h"

#include <climits>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <vector>

namespace {

// Any level other than LOG_WARNING and LOG_CRITICAL gets "[FATAL]".
const char* level_tag(int level) {
    switch (level) {
    case LOG_WARNING:
        return "[WARNING]";
    case LOG_CRITICAL:
        return "[CRITICAL]";
    default:
        return "[FATAL]";
    }
}

std::mutex g_sink_mutex;
LibLogSink g_sink;

// The first vsnprintf only measures, and works on a copy because a va_list is used up. The buffer
// has room for the terminator, which the resize then drops. A failure and an empty result both
// give an empty string.
std::string narrow_vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Doubles the buffer from 256 wide characters until the text fits, giving up with an empty string
// at 2^24. The text is then converted to multibyte in the current C locale, with each
// unconvertible character becoming '?'.
std::string vformat(const wchar_t* format, va_list args) {
    // vswprintf has no "measure only" form: grow until the text fits.
    std::vector<wchar_t> buf(256);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vswprintf(buf.data(), buf.size(), format, copy);
        va_end(copy);
        if (n >= 0) {
            std::string out;
            out.reserve(static_cast<std::size_t>(n));
            std::mbstate_t state{};
            char mb[MB_LEN_MAX];
            for (int i = 0; i < n; ++i) {
                const std::size_t len = std::wcrtomb(mb, buf[static_cast<std::size_t>(i)], &state);
                if (len == static_cast<std::size_t>(-1))
                    out.push_back('?');
                else
                    out.append(mb, len);
            }
            return out;
        }
        if (buf.size() >= (1u << 24))
            return {};
        buf.resize(buf.size() * 2);
    }
}

// Builds a line such as "[WARNING]Dev::open(42) message" followed by a newline. The sink is copied
// under the lock and called outside it, so a sink that logs or replaces the sink does not
// deadlock.
void emit(int level, const char* operation, int line, const std::string& message) {
    std::string text = level_tag(level);
    text += operation ? operation : "";
    text += '(';
    text += std::to_string(line);
    text += ") ";
    text += message;
    text += '\n';

    platform::device_io().debug_output(text);
    LibLogSink sink;
    {
        std::lock_guard<std::mutex> lock(g_sink_mutex);
        sink = g_sink;
    }
    if (sink)
        sink(text);
}

} // namespace

// Messages below LOG_WARNING are dropped before formatting, and the second argument is ignored.
void lib_log(int level, const char*, const char* operation, int line, const char* format, ...) {
    if (level < LOG_WARNING)
        return;
    va_list args;
    va_start(args, format);
    const std::string message = narrow_vformat(format, args);
    va_end(args);
    emit(level, operation, line, message);
}

void lib_log(int level, const char*, const char* operation, int line, const wchar_t* format, ...) {
    if (level < LOG_WARNING)
        return;
    va_list args;
    va_start(args, format);
    const std::string message = vformat(format, args);
    va_end(args);
    emit(level, operation, line, message);
}

void lib_log_set_sink(LibLogSink sink) {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    g_sink = std::move(sink);
}

namespace lib_log_detail {

std::string vformat(const char* format, va_list args) {
    return narrow_vformat(format, args);
}

// Reduces a compiler function signature to "Class::operation". For "int
// app::Device::read(std::vector<int>&)", the first '(' outside angle brackets ends the name and
// the last blank before it starts the name, giving "app::Device::read". Dropping all but the last
// qualifier then gives "Device::read".
std::string operation_name(const char* pretty_function) {
    const std::string s(pretty_function);
    // The parameter list starts at the first '(' outside template brackets.
    int angle = 0;
    std::size_t paren = s.size();
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '<')
            ++angle;
        else if (c == '>')
            --angle;
        else if (c == '(' && angle == 0) {
            paren = i;
            break;
        }
    }
    // The name starts after the last blank outside template brackets before the parameters.
    angle = 0;
    std::size_t start = 0;
    // Counts down from paren-1 to 0; '*' and '&' also end the return type, as in "char* f()".
    for (std::size_t i = paren; i-- > 0;) {
        const char c = s[i];
        if (c == '>')
            ++angle;
        else if (c == '<')
            --angle;
        else if ((c == ' ' || c == '*' || c == '&') && angle == 0) {
            start = i + 1;
            break;
        }
    }
    std::string name = s.substr(start, paren - start);
    // Keep "Class::operation": drop outer namespaces.
    const std::size_t last = name.rfind("::");
    // A name with one qualifier or none is kept whole.
    if (last != std::string::npos && last > 0) {
        const std::size_t prev = name.rfind("::", last - 1);
        if (prev != std::string::npos)
            name.erase(0, prev + 2);
    }
    return name;
}

} // namespace lib_log_detail
