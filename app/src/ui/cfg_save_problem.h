#pragma once
// Why a configuration file could not be edited in place: the operator is told what to fix
// rather than that something went wrong.

#include <QString>

// The cause for a file that edit_cfg_file() refused: missing, its lock file unusable or held by
// another process, the file or its folder not writable; a pointer to log.txt when none of these
// shows. Checks only; takes no lock longer than the moment it tests it.
QString cfg_save_problem(const QString& cfgPath);
