/*
 * Checks how platform::diskpart_script, diskpart_runs and diskpart_run_failure build and judge the
 * text given to diskpart. The script is a list of lines, each ending in its own newline, and their
 * count must equal kDiskpartScriptLines. diskpart_runs splits the same commands into a prepare run
 * and a finish run, and the finish run selects the disk again. diskpart_run_failure reads a run's
 * captured output against that run's script and exit code and returns an empty string or a
 * message. The tests pin exact text, so any change to a command's wording or order shows up here.
 */
#include "platform/diskpart_script.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// Concatenates with no separator: every line already carries its newline, so the result is the
// script exactly as diskpart reads it.
std::string joined(const std::vector<std::string>& lines) {
    return std::accumulate(lines.begin(), lines.end(), std::string());
}

TEST(DiskpartScript, TenLinesInTheirOrder) {
    // The FormatRequest fields are disk number, partition style, file system, label and device;
    // the label appears nowhere in the expected text, so it never reaches the script.
    const auto script = platform::diskpart_script({3, "gpt", "exFAT", "My USB", {}});
    // ASSERT rather than EXPECT, so a wrong count stops the test before the text is compared
    // against a script of the wrong length.
    ASSERT_EQ(script.size(), static_cast<std::size_t>(platform::kDiskpartScriptLines));
    EXPECT_EQ(joined(script), "rescan\n"
                              "select disk 3\n"
                              "online disk\n"
                              "attributes disk clear readonly\n"
                              "clean\n"
                              "convert gpt\n"
                              "create partition primary\n"
                              "list volume\n"
                              "format quick fs=exFAT\n"
                              "assign\n");
}

// The finish run is a separate run, so it names the disk again. Cutting that one select line off
// and appending the rest to prepare must give back the single ten-line script, so the two forms
// cannot drift apart.
TEST(DiskpartScript, TheTwoRunsHoldTheTenLinesAndSelectTheSameDiskAgain) {
    const platform::FormatRequest request{3, "mbr", "NTFS", "My USB", {}};
    const platform::DiskpartRuns runs = platform::diskpart_runs(request);
    EXPECT_EQ(runs.prepare, "rescan\n"
                            "select disk 3\n"
                            "online disk\n"
                            "attributes disk clear readonly\n"
                            "clean\n"
                            "convert mbr\n");
    EXPECT_EQ(runs.finish, "select disk 3\n"
                           "create partition primary\n"
                           "list volume\n"
                           "format quick fs=NTFS\n"
                           "assign\n");
    EXPECT_EQ(runs.prepare + runs.finish.substr(std::string("select disk 3\n").size()),
              joined(platform::diskpart_script(request)));
}

// Each case pairs raw values with the convert and format lines they must become. CR and LF are
// dropped from the partition and file-system values, so injected text is glued onto the same line
// instead of starting a new command: "gpt\nselect disk 0\nclean" becomes "convert gptselect disk
// 0clean". Quotes and shell signs in the label cannot matter because the label never enters the
// script.
TEST(DiskpartScript, ValuesCannotAddCommands) {
    const struct {
        const char* partition;
        const char* file_system;
        const char* label;
        const char* convert_line;
        const char* format_line;
    } cases[] = {
        {"gpt\nselect disk 0\nclean", "NTFS", "x", "convert gptselect disk 0clean\n",
         "format quick fs=NTFS\n"},
        {"mbr\r\n", "exFAT\r\nassign letter=C", "a\r\nformat c:", "convert mbr\n",
         "format quick fs=exFATassign letter=C\n"},
        {"gpt", "NTFS", "USB & del /q *.* | more < in > out ^& x", "convert gpt\n",
         "format quick fs=NTFS\n"},
        {"GPT", "exFAT", "Ünïcode \"quoted\" 100%", "convert GPT\n", "format quick fs=exFAT\n"},
    };
    for (const auto& c : cases) {
        const auto script = platform::diskpart_script({2, c.partition, c.file_system, c.label, {}});
        ASSERT_EQ(script.size(), static_cast<std::size_t>(platform::kDiskpartScriptLines));
        const std::string text = joined(script);
        // Counting newlines over the whole text, not just the two lines checked below, shows no
        // value added a line anywhere; zero CRs shows the carriage returns were removed rather
        // than kept.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), platform::kDiskpartScriptLines);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0);
        // Index 5 is the convert line and index 8 the format line, in the order pinned by
        // TenLinesInTheirOrder.
        EXPECT_EQ(script[5], c.convert_line);
        EXPECT_EQ(script[8], c.format_line);
    }
}

} // namespace

// An empty result means the run is taken as done; otherwise the message names a non-zero exit
// code, a command whose own answer is not a success line, or the command the output stopped before
// answering.
TEST(DiskpartScript, ARunIsJudgedByEachCommandsOwnAnswerNotByNumbersElsewhere) {
    const std::string script = "select disk 3\ncreate partition primary\nlist volume\n"
                               "format quick fs=exFAT\nassign\n";
    const std::string listing =
        "  Volume 1         SYSTEM       FAT32  Partition    100 MB  Healthy\r\n";
    // Builds output shaped like diskpart's: a banner, then one answer per command, each followed
    // by a DISKPART> prompt, with CRLF line ends. Only the create and format answers vary. The
    // listing carries numbers of its own, so a check that looked for them anywhere in the output,
    // rather than in each command's answer, could pass a failed run.
    const auto says = [&](const std::string& create, const std::string& format) {
        return "Microsoft DiskPart version 10.0\r\n\r\nDISKPART> \r\nDisk 3 is now the selected "
               "disk.\r\n\r\nDISKPART> \r\n" +
               create + "\r\n\r\nDISKPART> \r\n" + listing + "\r\nDISKPART> \r\n" + format +
               "\r\n\r\nDISKPART> \r\nDiskPart successfully assigned the drive letter or mount "
               "point.\r\n\r\nDISKPART> \r\nLeaving DiskPart...\r\n";
    };
    const std::string created = "DiskPart succeeded in creating the specified partition.";
    const std::string formatted =
        "  100 percent completed\r\n\r\nDiskPart successfully formatted the volume.";
    EXPECT_EQ(platform::diskpart_run_failure(script, says(created, formatted), 0), "");
    EXPECT_EQ(platform::diskpart_run_failure(script, says(created, formatted), 5),
              "diskpart ended with exit code 5");
    // The failed answer is quoted with its CRLF folded to one space: "error:\r\nNo usable" reads
    // "error: No usable".
    EXPECT_EQ(
        platform::diskpart_run_failure(
            script, says("Virtual Disk Service error:\r\nNo usable free extent.", formatted), 0),
        "diskpart did not do `create partition primary`: Virtual Disk Service error: No "
        "usable free extent.");
    // Progress alone is not success. Without the success line the format command counts as not
    // done, and its answer is quoted with the leading spaces trimmed.
    EXPECT_EQ(platform::diskpart_run_failure(script, says(created, "  100 percent completed"), 0),
              "diskpart did not do `format quick fs=exFAT`: 100 percent completed");
    // Output holding only the listing answers no command, so the failure names the first one,
    // select disk 3.
    EXPECT_EQ(platform::diskpart_run_failure(script, listing, 0),
              "diskpart ended before it answered `select disk 3`");
    // Another disk's success is not this one's.
    EXPECT_NE(platform::diskpart_run_failure(
                  "select disk 3\n", "DISKPART> \r\nDisk 13 is now the selected disk.\r\n", 0),
              "");
}
