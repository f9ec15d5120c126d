/*
 * Declares a RandomSource that fills caller buffers from the system generator through the Win32Api
 * function table, which it keeps by reference.
 */
#pragma once
// The system's preferred cryptographic generator (BCryptGenRandom).

#include "platform/random_source.h"
#include "platform/windows/win32_api.h"

namespace platform::windows_backend {

class WindowsRandom final : public RandomSource {
public:
    explicit WindowsRandom(const Win32Api& api) : api_(api) {}
    bool fill(std::uint8_t* out, std::size_t length, std::string* error) override;

private:
    const Win32Api& api_;
};

} // namespace platform::windows_backend
