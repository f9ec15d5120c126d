#pragma once
// Typed reading of a JSON object that records the first problem with the key's full path, so a
// damaged state file is reported as "opal.tper.msid: ..." rather than as a parse exception.

#include "block_fields.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace sim::opal {

class JsonFields {
public:
    // `error` collects the first problem of this reader and of the readers made from it.
    JsonFields(const nlohmann::json& object, std::string path, std::string* error);

    bool ok() const { return error_->empty(); }
    bool has(const char* key) const;

    // Each getter returns a neutral value once a problem is recorded.
    bool boolean(const char* key);
    std::uint64_t number(const char* key, std::uint64_t max);
    // Printable ASCII of at most `max_length` characters.
    std::string text(const char* key, std::size_t max_length);
    // Hex text of `min_length`..`max_length` bytes.
    Bytes hex(const char* key, std::size_t min_length, std::size_t max_length);
    JsonFields object(const char* key);

private:
    const nlohmann::json* find(const char* key, nlohmann::json::value_t kind, const char* what);
    void fail(const char* key, const std::string& problem);

    const nlohmann::json* object_;
    std::string path_;
    std::string* error_;
};

} // namespace sim::opal
