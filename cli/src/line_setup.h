#pragma once
// The production-line part of `kvlmp run`: the pool from the options or the ini, checked
// before any device is touched, and the choice kept in the ini.

#include "run_options.h"

#include "line_settings.h"
#include "tool_settings_record.h"

#include <QString>

#include <string>

// Fills `line` for a job with `settings` (the options applied): the pool and series of the
// options, else the ini's, go through the job's line gate; the pool choice given as an option
// is saved in the ini once the gate passed. False with the cause (nothing has been done to a
// device).
bool prepare_line(const RunOptions& options, const ToolSettingsRecord& settings,
                  const QString& iniPath, LineSettings* line, std::string* error);
