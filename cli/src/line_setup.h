#pragma once
// The production-line part of `kvlmp run`: the pool from the options or the ini, checked before
// any device is touched, and where the records go.

#include "run_options.h"

#include "line_settings.h"

#include <QString>

#include <string>

// Fills `line`. With a pool: connects, resolves the series (the options', the ini's, or the
// pool's only one) and checks that it can still issue a serial; the pool choice is saved in
// the ini. Without one: the records go to the station's local database. False with the cause
// (nothing has been done to a device).
bool prepare_line(const RunOptions& options, const QString& iniPath, LineSettings* line,
                  std::string* error);
