#pragma once
// Platform services installed for a scope: when it ends, however the test ends (an assertion
// that returns early included), the process is left with none installed, so that no later test
// reaches this test's devices.

#include "platform/services.h"

#include <utility>

namespace testing_support {

class ScopedServices {
public:
    ScopedServices() = default;
    explicit ScopedServices(platform::Services services) { install(std::move(services)); }
    ~ScopedServices() { remove(); }
    ScopedServices(const ScopedServices&) = delete;
    ScopedServices& operator=(const ScopedServices&) = delete;

    // Replaces what is installed; the scope still removes it.
    void install(platform::Services services) { platform::install(std::move(services)); }
    // None installed from now on, before the scope ends (so that what they reach can go first).
    void remove() { platform::install(platform::Services{}); }
};

} // namespace testing_support
