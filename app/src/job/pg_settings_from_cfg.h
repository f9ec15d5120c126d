#pragma once
// The PG part of a job record as the PG settings panel fills it from a configuration file:
// product and serial texts and the CDROM_CFG item. For front ends without the panel.

#include "pg_settings_record.h"

#include <QString>

// False (record untouched) when the file cannot be read or parsed.
bool pg_settings_from_cfg(const QString& cfgPath, PGSettingsRecord* record);
