#include "platform/diskpart_script.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

std::string joined(const std::vector<std::string>& lines) {
    return std::accumulate(lines.begin(), lines.end(), std::string());
}

TEST(DiskpartScript, TenLinesInTheirOrder) {
    const auto script = platform::diskpart_script({3, "gpt", "exFAT", "My USB", {}});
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
    EXPECT_EQ(platform::label_command("E:", "My USB"), "label E: My USB\n");
}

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

TEST(DiskpartScript, ValuesCannotAddCommands) {
    const struct {
        const char* partition;
        const char* file_system;
        const char* label;
        const char* convert_line;
        const char* format_line;
        const char* label_line;
    } cases[] = {
        {"gpt\nselect disk 0\nclean", "NTFS", "x", "convert gptselect disk 0clean\n",
         "format quick fs=NTFS\n", "label E: x\n"},
        {"mbr\r\n", "exFAT\r\nassign letter=C", "a\r\nformat c:", "convert mbr\n",
         "format quick fs=exFATassign letter=C\n", "label E: aformat c:\n"},
        {"gpt", "NTFS", "USB & del /q *.* | more < in > out ^& x", "convert gpt\n",
         "format quick fs=NTFS\n", "label E: USB  del /q *.*  more  in  out  x\n"},
        {"GPT", "exFAT", "Ünïcode \"quoted\" 100%", "convert GPT\n", "format quick fs=exFAT\n",
         "label E: Ünïcode \"quoted\" 100%\n"},
    };
    for (const auto& c : cases) {
        const auto script = platform::diskpart_script({2, c.partition, c.file_system, c.label, {}});
        ASSERT_EQ(script.size(), static_cast<std::size_t>(platform::kDiskpartScriptLines));
        const std::string text = joined(script);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), platform::kDiskpartScriptLines);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0);
        EXPECT_EQ(script[5], c.convert_line);
        EXPECT_EQ(script[8], c.format_line);
        const std::string label = platform::label_command("E:", c.label);
        EXPECT_EQ(label, c.label_line);
        EXPECT_EQ(label.find_first_of("\r&|<>^"), std::string::npos);
        EXPECT_EQ(std::count(label.begin(), label.end(), '\n'), 1);
    }
}

} // namespace
