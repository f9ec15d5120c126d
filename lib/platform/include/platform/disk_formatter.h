#pragma once
// Turns a whole disk into one primary partition with a fresh file system, mounted and labelled.

#include <string>

namespace platform {

struct FormatRequest {
    int disk_number = -1;       // never 0: the caller refuses the system disk first
    std::string partition_type; // partition table type: "gpt" or "mbr"
    std::string file_system;    // "NTFS", "exFAT", ...
    std::string label;
};

struct FormatOutcome {
    // The partitioning tool's output. A completed format contains "100" (the percentage of a
    // completed format), which is what the caller judges by.
    std::string format_output;
    // What the labelling step printed; it does not decide the result.
    std::string label_output;
};

class DiskFormatter {
public:
    virtual ~DiskFormatter() = default;

    // Destroys everything on the disk. Values are passed to tools as single arguments or lines
    // that cannot add commands. Never throws; failures show in the outputs.
    virtual FormatOutcome format(const FormatRequest& request) = 0;
};

} // namespace platform
