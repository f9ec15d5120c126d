/*
 * Holds one process-wide callback; setting replaces any earlier one, and running does nothing
 * while it is empty.
 */
#include "serial_section_hook.h"

#include <utility>

namespace {
std::function<void()>& hook() {
    static std::function<void()> h;
    return h;
}
} // namespace

void set_serial_section_hook(std::function<void()> h) {
    hook() = std::move(h);
}

void run_serial_section_hook() {
    if (hook())
        hook()();
}
