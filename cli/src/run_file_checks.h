#pragma once
// The checks the file selectors make, run on every file the selected steps need before any
// device is touched: present, and for firmware images a good CRC and a fit with every selected
// chip's series and the image kind.

#include "ic.h"
#include "tool_settings_record.h"

#include <string>
#include <vector>

// False with a message naming the file and the fault.
bool check_run_files(const ToolSettingsRecord& settings, const std::vector<IC>& chips,
                     std::string* error);
