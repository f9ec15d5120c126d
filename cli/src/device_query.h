#pragma once
// The information query of the operator tool for the selected devices: one qQuiry_device
// thread per device, all at once, waited for on the calling thread's event loop.

#include "disklist.h"
#include "flashinf.h"

#include <vector>

// One FLASH_INF per selected device, in selection order.
std::vector<FLASH_INF> query_devices(const Dlist::DLIST_SEL& devices);
