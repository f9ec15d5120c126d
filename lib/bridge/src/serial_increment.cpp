/*
 * Treats a serial text as segments split at '+'. A segment is a hex counter if it starts with 0x
 * or 0X, a decimal counter if it is all digits, and a literal otherwise. increment_serial_text
 * moves only the first counter by n, refuses a move that would leave the range its digit count can
 * show, and rebuilds the text with zero-padded, lowercase digits. first_serial_counter and
 * serial_text_has_counter read the same classification without changing anything.
 */
#include "serial_increment.h"

#include <utility>
#include <vector>

namespace {

enum class SegmentKind { Literal, Decimal, Hex };

// digits fixes the rendered width, and value always fits in it after an increment.
struct Segment {
    std::string text;
    SegmentKind kind = SegmentKind::Literal;
    std::size_t digits = 0; // digit characters of a counter (after the 0x prefix)
    std::uint64_t value = 0;
};

// Like getline on "+": a trailing "+" ends the last segment instead of starting an empty one.
std::vector<std::string> split_at_markers(const std::string& text) {
    // An empty text gives no parts, and "a++b" gives "a", "" and "b".
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t plus = text.find('+', pos);
        if (plus == std::string::npos) {
            parts.push_back(text.substr(pos));
            break;
        }
        parts.push_back(text.substr(pos, plus - pos));
        pos = plus + 1;
    }
    return parts;
}

// Returns -1 for any character outside the base, so 'a' is rejected in base 10 because its value
// 10 is not below 10.
int digit_value(char c, unsigned base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v >= 0 && static_cast<unsigned>(v) < base ? v : -1;
}

// Reads digits from `begin` until the first non-digit; out of range past 2^64 - 1.
std::uint64_t read_counter(const std::string& s, std::size_t begin, unsigned base) {
    // The check runs before the multiply, so value never wraps. For example, in base 10 any value
    // above (2^64 - 1 - d) / 10 throws.
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < s.size(); ++i) {
        const int d = digit_value(s[i], base);
        if (d < 0)
            break;
        if (value > (UINT64_MAX - static_cast<std::uint64_t>(d)) / base)
            throw std::out_of_range("stoull argument out of range");
        value = value * base + static_cast<std::uint64_t>(d);
    }
    return value;
}

// Returns true for an empty string, which classify relies on to reject empty segments.
bool all_decimal(const std::string& s) {
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// An empty segment, such as the middle of "a++b" or the first part of "+5", throws
// invalid_argument. The hex test runs first, so "0x12" is never read as decimal.
Segment classify(std::string text) {
    Segment seg;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        seg.kind = SegmentKind::Hex;
        seg.digits = text.size() - 2;
        // "0x" followed by no hex digit reads as the single digit 0.
        seg.value = read_counter(text, 2, 16);
    } else if (all_decimal(text)) {
        if (text.empty())
            throw std::invalid_argument("invalid stoull argument");
        seg.kind = SegmentKind::Decimal;
        seg.digits = text.size();
        seg.value = read_counter(text, 0, 10);
    }
    seg.text = std::move(text);
    return seg;
}

// The largest value the counter's digits can show.
std::uint64_t counter_capacity(const Segment& seg) {
    // For example, four decimal digits give 9999 and two hex digits give 0xff. Widths beyond 64
    // bits stop at UINT64_MAX instead of wrapping.
    const unsigned base = seg.kind == SegmentKind::Hex ? 16 : 10;
    std::uint64_t capacity = 0;
    for (std::size_t i = 0; i < seg.digits; ++i) {
        if (capacity > (UINT64_MAX - (base - 1)) / base)
            return UINT64_MAX;
        capacity = capacity * base + (base - 1);
    }
    return capacity;
}

std::vector<Segment> classify_all(const std::string& text) {
    std::vector<Segment> segments;
    for (std::string& part : split_at_markers(text))
        segments.push_back(classify(std::move(part)));
    return segments;
}

// Digits fill from the right and the rest stay '0', so value 16 in a width-4 decimal counter
// renders as "0016". Hex is always written lowercase after a "0x" prefix.
std::string render_counter(const Segment& seg) {
    const unsigned base = seg.kind == SegmentKind::Hex ? 16 : 10;
    std::string digits(seg.digits, '0');
    std::uint64_t v = seg.value;
    for (std::size_t i = seg.digits; i-- > 0 && v != 0;) {
        digits[i] = "0123456789abcdef"[v % base];
        v /= base;
    }
    return seg.kind == SegmentKind::Hex ? "0x" + digits : digits;
}

} // namespace

SerialCounterExhausted::SerialCounterExhausted(const std::string& text)
    : std::overflow_error("serial counter exhausted: " + text) {}

bool serial_text_has_counter(const std::string& text) {
    // Parses the whole text, so a malformed segment throws here too.
    for (const Segment& seg : classify_all(text)) {
        if (seg.kind != SegmentKind::Literal)
            return true;
    }
    return false;
}

std::string increment_serial_text(const std::string& text, std::int64_t n) {
    // An empty text has no segments and comes back empty. Every counter is rendered again even
    // when n is 0, which turns "0X" and uppercase hex digits into lowercase.
    std::vector<Segment> segments = classify_all(text);

    bool moved = false;
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Segment& seg = segments[i];
        if (i > 0)
            out += '+';
        if (seg.kind == SegmentKind::Literal) {
            out += seg.text;
            continue;
        }
        if (!moved) {
            // Taking 0 - n in unsigned arithmetic gives the magnitude of INT64_MIN without signed
            // overflow.
            const std::uint64_t magnitude =
                n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
            // For example, "SN+0x0f" with n = 1 has room 0xff - 0x0f = 240 and becomes "SN+0x10",
            // while "0003" with n = -4 throws because 3 < 4.
            if (n < 0 ? seg.value < magnitude : counter_capacity(seg) - seg.value < magnitude)
                throw SerialCounterExhausted(text);
            seg.value = n < 0 ? seg.value - magnitude : seg.value + magnitude;
            moved = true;
        }
        out += render_counter(seg);
    }
    return out;
}

// Leaves *counter untouched when the text holds no counter.
bool first_serial_counter(const std::string& text, SerialCounter* counter) {
    for (const Segment& seg : classify_all(text)) {
        if (seg.kind == SegmentKind::Literal)
            continue;
        counter->hex = seg.kind == SegmentKind::Hex;
        counter->digits = seg.digits;
        counter->value = seg.value;
        return true;
    }
    return false;
}
