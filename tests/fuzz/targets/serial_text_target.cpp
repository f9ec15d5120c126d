#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "serial_increment.h"

#include <optional>
#include <string>

namespace {

// The increment, or nothing when it throws one of its documented errors.
std::optional<std::string> increment(const std::string& text, std::int64_t n) {
    try {
        return increment_serial_text(text, n);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    } catch (const SerialCounterExhausted&) {
    }
    return std::nullopt;
}

} // namespace

int kvl_fuzz_serial_text(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::optional<std::string> next = increment(text, 1);
    if (!next)
        return 0;
    // Counters keep their width and segments their order: only a trailing "+" goes.
    const bool trailing_plus = !text.empty() && text.back() == '+';
    const std::string kept = trailing_plus ? text.substr(0, text.size() - 1) : text;
    KVL_FUZZ_CHECK(next->size() == kept.size());

    SerialCounter before;
    if (!first_serial_counter(text, &before)) {
        KVL_FUZZ_CHECK(*next == kept);
        return 0;
    }
    // The first counter moved by one and kept its kind and width.
    SerialCounter after;
    KVL_FUZZ_CHECK(first_serial_counter(*next, &after));
    KVL_FUZZ_CHECK(after.hex == before.hex && after.digits == before.digits);
    KVL_FUZZ_CHECK(after.value == before.value + 1);

    // Two steps of one are one step of two.
    const std::optional<std::string> two = increment(text, 2);
    const std::optional<std::string> twice = increment(*next, 1);
    KVL_FUZZ_CHECK(two == twice);
    return 0;
}
