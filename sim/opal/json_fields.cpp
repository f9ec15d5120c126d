/*
 * Implements JsonFields, a typed reader over one JSON object. It writes the first problem it
 * finds, prefixed by the key's dotted path, into an error string shared with every reader derived
 * from it. Each getter goes through find, which checks that the key is present and has the right
 * JSON type, and then applies its own range check. Once the string is non-empty, find returns null
 * and every getter yields a neutral value. object() returns a child reader with the key appended
 * to the path, so "opal", then "tper", then "msid" reports as "opal.tper.msid: ...".
 */
#include "json_fields.h"

#include "hex_text.h"

namespace sim::opal {

namespace {

// A child reader for a missing or mistyped object points here so that it always holds a valid
// object. find then refuses every key because the problem is already recorded.
const nlohmann::json& empty_object() {
    static const nlohmann::json kEmpty = nlohmann::json::object();
    return kEmpty;
}

} // namespace

JsonFields::JsonFields(const nlohmann::json& object, std::string path, std::string* error)
    : object_(&object), path_(std::move(path)), error_(error) {
    // The type error is recorded only when no earlier problem exists, so a child of a failed
    // lookup keeps the parent's message.
    if (ok() && !object.is_object())
        *error_ = path_ + ": expected an object";
}

bool JsonFields::has(const char* key) const {
    return object_->is_object() && object_->contains(key);
}

// Only the first failure is kept, and later calls are ignored, which keeps the reported path on
// the original damage.
void JsonFields::fail(const char* key, const std::string& problem) {
    if (ok())
        *error_ = path_ + "." + key + ": " + problem;
}

const nlohmann::json* JsonFields::find(const char* key, nlohmann::json::value_t kind,
                                       const char* what) {
    if (!ok() || !object_->is_object())
        return nullptr;
    const auto it = object_->find(key);
    if (it == object_->end()) {
        fail(key, "missing");
        return nullptr;
    }
    // A number set from code arrives signed even when it is not negative.
    const bool kind_matches =
        kind == nlohmann::json::value_t::number_unsigned
            ? it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)
            : it->type() == kind;
    // Floating-point values fail here even when whole. For example, 3.0 given for a number field
    // is reported as "expected an unsigned number".
    if (!kind_matches) {
        fail(key, std::string("expected ") + what);
        return nullptr;
    }
    return &*it;
}

bool JsonFields::boolean(const char* key) {
    const nlohmann::json* value = find(key, nlohmann::json::value_t::boolean, "true or false");
    return value != nullptr && value->get<bool>();
}

std::uint64_t JsonFields::number(const char* key, std::uint64_t max) {
    const nlohmann::json* value =
        find(key, nlohmann::json::value_t::number_unsigned, "an unsigned number");
    if (value == nullptr)
        return 0;
    const std::uint64_t number = value->get<std::uint64_t>();
    // `max` is inclusive: with a max of 5, the value 5 is returned, while 6 fails as "6 exceeds 5"
    // and yields 0.
    if (number > max) {
        fail(key, std::to_string(number) + " exceeds " + std::to_string(max));
        return 0;
    }
    return number;
}

std::string JsonFields::text(const char* key, std::size_t max_length) {
    const nlohmann::json* value = find(key, nlohmann::json::value_t::string, "a string");
    if (value == nullptr)
        return {};
    std::string text = value->get<std::string>();
    if (text.size() > max_length) {
        fail(key, "longer than " + std::to_string(max_length) + " characters");
        return {};
    }
    for (char c : text) {
        // Any byte outside space to tilde is refused. That covers control characters and every
        // byte of a non-ASCII UTF-8 character.
        if (c < 0x20 || c > 0x7E) {
            fail(key, "not printable ASCII");
            return {};
        }
    }
    return text;
}

Bytes JsonFields::hex(const char* key, std::size_t min_length, std::size_t max_length) {
    const nlohmann::json* value = find(key, nlohmann::json::value_t::string, "hex text");
    Bytes bytes;
    if (value == nullptr)
        return bytes;
    if (!from_hex(value->get<std::string>(), &bytes)) {
        fail(key, "not hex text");
        return {};
    }
    // Length is counted in decoded bytes, not hex digits. With min 1 and max 4, "0a0b0c0d0e" is 5
    // bytes and fails as "5 bytes, expected 1..4"; when min equals max, the message names a single
    // number.
    if (bytes.size() < min_length || bytes.size() > max_length) {
        fail(key, std::to_string(bytes.size()) + " bytes, expected " +
                      (min_length == max_length
                           ? std::to_string(min_length)
                           : std::to_string(min_length) + ".." + std::to_string(max_length)));
        return {};
    }
    return bytes;
}

JsonFields JsonFields::object(const char* key) {
    const nlohmann::json* value = find(key, nlohmann::json::value_t::object, "an object");
    return JsonFields(value != nullptr ? *value : empty_object(), path_ + "." + key, error_);
}

} // namespace sim::opal
