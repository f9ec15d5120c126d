#pragma once
// A test seam between taking a serial and encoding the page: the hook runs after the file with
// the advanced counter is written and before the page is encoded, in the thread whose page it
// is. Tests hold a worker there while others take the next serials, to show that each page still
// carries the serial its worker took. No hook is set outside tests.

#include <functional>

// Not meant to race with a running section: set it before the workers start, clear it after.
void set_serial_section_hook(std::function<void()> hook);
void run_serial_section_hook();
