#pragma once
// What the Windows formatter feeds to diskpart: the ten-line script that turns one disk into a
// single primary partition with a fresh, lettered file system, and how its answers are judged.
// Pure functions, so the exact text is testable anywhere. (The label is no command line: the
// formatter sets it with SetVolumeLabelW, no command interpreter in between.)
//
// The partition type and file system come from the operator's settings. Line breaks are removed
// from both, so each value stays inside its one command.

#include "platform/disk_formatter.h"

#include <string>
#include <vector>

namespace platform {

constexpr int kDiskpartScriptLines = 10;

// The script, one line per element, each ending in "\n": rescan, select disk <n>, online disk,
// attributes disk clear readonly, clean, convert <type>, create partition primary, list volume,
// format quick fs=<file system>, assign. The disk number is the system's own and used as is.
std::vector<std::string> diskpart_script(const FormatRequest& request);

// The script in the two runs the formatter makes, so it can prove the disk's identity again
// between them: `prepare` is the first six lines (up to the convert); `finish` selects the same
// disk again and holds the last four (the partition, the format and the drive letter).
struct DiskpartRuns {
    std::string prepare;
    std::string finish;
};
DiskpartRuns diskpart_runs(const FormatRequest& request);

// The prompt diskpart prints before it reads each command from its standard input.
constexpr const char* kDiskpartPrompt = "DISKPART>";

// Why one diskpart run failed; empty when it did not. `script` is what the run read (one command
// a line), `output` what it printed and `exit_code` how it ended. Each command is judged by its
// own answer, the text between the prompt it was read at and the next: a command whose answer
// lacks its success text failed (diskpart's own words, from the first error line on, are given),
// and so did a run that ended before its last command was answered or that ended with an exit
// code other than 0. The success texts are diskpart's English ones; any other answer fails. Text
// elsewhere in the output (another disk's "100 MB" in a listing) never counts.
std::string diskpart_run_failure(const std::string& script, const std::string& output,
                                 unsigned long exit_code);

// `value` without CR and LF.
std::string without_line_breaks(const std::string& value);

} // namespace platform
