#pragma once
// A replayed run changes nothing of the station it runs on: a trace may come from another
// station, or be edited. Its job takes the configuration file's serials from a copy in the
// replay's own folder and writes its CSV records there; the serial pool, the production records
// and kvlmptool.ini are left out of it altogether (by the run command).

#include "tool_settings_record.h"

#include <QString>

#include <string>

// Points the settings at a copy of their configuration file in `sandbox`, and the CSV records
// at a folder there. False with `error` when the copy cannot be made. `note` tells the user what
// the replay leaves alone and where its job writes.
bool confine_replay(const std::string& sandbox, ToolSettingsRecord* settings, QString* csvFolder,
                    std::string* note, std::string* error);
