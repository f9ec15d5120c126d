#pragma once
// A test seam inside the serial's locked section: the hook runs after the counter's increment is
// written and before the page is encoded, in the thread doing both. Tests hold a worker there to
// show that no other increment can come between. No hook is set outside tests.

#include <functional>

// Not meant to race with a running section: set it before the workers start, clear it after.
void set_serial_section_hook(std::function<void()> hook);
void run_serial_section_hook();
