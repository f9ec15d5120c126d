#pragma once
// The formatter's work on a virtual disk: clean it, one primary partition of the given table
// type, a quick format, mounted at the device's volume folder, then the label.

#include "sim/disk.h"

#include "platform/disk_formatter.h"

#include <filesystem>

namespace sim {

// Formats `disk` in place and empties `volume_dir` (creating it); the outputs read like the
// partitioning tool's and the labelling command's. A completed format says "100 percent".
platform::FormatOutcome format_disk(DiskState& disk, const std::filesystem::path& volume_dir,
                                    int disk_number, const platform::FormatRequest& request);

} // namespace sim
