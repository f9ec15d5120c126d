#pragma once
// The kernel's cryptographic random source, through getrandom(2).

#include "platform/random_source.h"

namespace platform::linux_backend {

class GetrandomSource final : public RandomSource {
public:
    // Waits for the kernel's pool to be initialised, as getrandom does without flags. On
    // failure the error reads "getrandom: <reason>".
    bool fill(std::uint8_t* out, std::size_t length, std::string* error) override;
};

} // namespace platform::linux_backend
