/*
 * Converts between UTF-8 and UTF-16 by hand, one code point at a time, without the system's code
 * pages. Malformed UTF-8 and unpaired surrogates each become U+FFFD, so neither direction fails
 * and every input gives some output.
 */
#include "platform/windows/wide_text.h"

#include <cwchar>

namespace platform::windows_backend {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, moving `i` past it; malformed input gives U+FFFD.
char32_t next_utf8(const std::string& s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i++);
    if (b0 < 0x80)
        return b0;
    // The lead byte's high bits give the count of continuation bytes. A stray continuation byte
    // (0x80-0xBF) gives -1, and a lead above 0xF4 is refused.
    int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : -1;
    if (extra < 0 || b0 > 0xF4)
        return kReplacement;
    // Masks off the length marker: with extra 2 the mask is 0x0F, so lead 0xE2 contributes 0x2.
    char32_t cp = b0 & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (byte(i) & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (byte(i++) & 0x3F);
    }
    // Surrogate code points and values above U+10FFFF cannot appear in UTF-8 and are replaced.
    return cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacement : cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::wstring widen(const std::string& utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = next_utf8(utf8, i);
        if (cp >= 0x10000) {
            // Code points above U+FFFF become a surrogate pair: U+1F600 gives 0xD83D then 0xDE00.
            out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
    }
    return out;
}

std::string narrow(const std::wstring& utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        // The cast to char16_t keeps each unit within 0-0xFFFF.
        char32_t cp = static_cast<char16_t>(utf16[i]);
        // A high surrogate is joined with a following low one: 0xD83D, 0xDE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size()) {
            const char32_t low = static_cast<char16_t>(utf16[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // Any surrogate still here had no partner and becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = kReplacement;
        append_utf8(out, cp);
    }
    return out;
}

// Stops at the first null or after max_chars, for fixed buffers that may not be terminated.
std::string narrow(const wchar_t* utf16, std::size_t max_chars) {
    std::size_t n = 0;
    while (n < max_chars && utf16[n] != L'\0')
        ++n;
    return narrow(std::wstring(utf16, n));
}

} // namespace platform::windows_backend
