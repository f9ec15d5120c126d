#pragma once
// The files of a run chosen as the operator tool's file selectors choose them: for every file a
// selected step needs and the command line does not name, the ini's selection when it fits the
// first selected device, else the first file of its fixed folder that does. A configuration file
// must belong to the family of every selected chip, whichever way it was chosen: a chip never
// receives another family's parameter page.

#include "disklist.h"
#include "run_options.h"
#include "tool_settings_record.h"

#include <string>

// Changes the selections of `settings` that were not named on the command line. Returns false
// with a message when the configuration file belongs to another selected chip's family. Each
// selection the rule replaced is told in `notes`, one line each.
bool choose_run_files(const RunOptions& options, const Dlist::DLIST_SEL& devices,
                      ToolSettingsRecord* settings, std::string* notes, std::string* error);
