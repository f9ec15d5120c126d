#include "cfg_test_dir.h"
#include "cfg_text.h"
#include "console_capture.h"
#include "generalparser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace {

using testing_support::CfgTestDir;

// Reads `content` and writes it back; gives the written text.
std::string file_round_trip(const std::string& content) {
    CfgTestDir dir;
    const std::string path = dir.write("in.cfg", content);
    GeneralParser parser;
    EXPECT_TRUE(parser.Read_CfgFile(path));
    EXPECT_EQ(parser.Write_CfgFile(dir.file("out.cfg")), 0);
    return dir.read("out.cfg");
}

// The nodes of `content` rendered on their own: what the parser takes from each line.
std::string node_round_trip(const std::string& content) {
    return render_cfg_text(parse_cfg_text(content));
}

struct RoundTripCase {
    const char* name;
    std::string in;
    std::string out;
};

class ParserRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ParserRoundTrip, NodesRenderWhatTheParserTakes) {
    EXPECT_EQ(node_round_trip(GetParam().in), GetParam().out);
}

// A file read and written back without a change is the same file, byte for byte: lines the
// parser does not take, comments at the end, line ends and number forms included.
TEST_P(ParserRoundTrip, FileWrittenBackUnchangedKeepsEveryByte) {
    EXPECT_EQ(file_round_trip(GetParam().in), GetParam().in);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParserRoundTrip,
    ::testing::Values(
        RoundTripCase{"CommentsAboveAKeyStay",
                      "; header\r\n\r\nVID = 0x5d2f\r\n; lost with abc\r\nBAD = abc\r\nPID = "
                      "0x1234\r\n; trailing comment\r\n",
                      "; header\r\n\r\nVID = 0x5d2f\r\nPID = 0x1234\r\n"},
        RoundTripCase{"LfLinesComeBackAsCrLf", "A=1\n;c\nB =  \"x y\"  \n",
                      "A = 1\r\n;c\r\nB = \"x y\"\r\n"},
        RoundTripCase{"EqualsOnlyLineKeepsCommentsPending", "; c\n===\nA = 1\n",
                      "; c\r\nA = 1\r\n"},
        RoundTripCase{"LeadingEqualsAreSkipped", "=A=1\r\n", "A = 1\r\n"},
        RoundTripCase{"SecondEqualsBelongsToTheValue", "A==1\r\n", "A = 0\r\n"},
        RoundTripCase{"KeyWithoutValueMakesNoNode", "; c\nA\nB=\nC = 2\n", "C = 2\r\n"},
        RoundTripCase{"NoInlineComments", "A = 5 ; five\n", "A = 5\r\n"},
        RoundTripCase{"ByteArrayEndsInASpace", "LED = 01 02 FF\n", "LED = 01 02 ff \r\n"},
        RoundTripCase{"BooleanKeepsItsFamily", "X = YES\nY = Off\nZ = none\n",
                      "X = yes\r\nY = off\r\nZ = false\r\n"},
        RoundTripCase{"ThreeQuotes", "S = \"a\"b\"\n", "S = \"a\"b\"\r\n"},
        RoundTripCase{"NegativeDecimal", "N = -5\n", "N = -5\r\n"},
        RoundTripCase{"ValueEndsAtACarriageReturn", "A = 1\r2\r\n", "A = 1\r\n"},
        RoundTripCase{"DuplicateKeysAreBothWritten", "A = 1\nA = 2\n", "A = 1\r\nA = 2\r\n"},
        RoundTripCase{"LastLineWithoutLineEnd", "A = 0x10", "A = 0x10\r\n"},
        RoundTripCase{"ZeroFilledHex", "FLAGS = 0x00000000\r\n", "FLAGS = 0x0\r\n"},
        RoundTripCase{"UnbalancedQuoteMakesNoNode", "P = \"abc\r\nQ = 1\r\n", "Q = 1\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GeneralParser, LookUpsTakeTheFirstNodeAndTheirType) {
    GeneralParser parser;
    CfgTestDir dir;
    ASSERT_TRUE(parser.Read_CfgFile(
        dir.write("a.cfg", "S = \"text\"\nB = 01 02\nN = 7\nN = 8\nH = 0x1f\nY = yes\n")));

    std::string text = "stale";
    EXPECT_TRUE(parser.Extract_KeyValue("S", text));
    EXPECT_EQ(text, "text");
    EXPECT_FALSE(parser.Extract_KeyValue("N", text));
    EXPECT_EQ(text, "");

    std::vector<std::uint8_t> bytes{9};
    EXPECT_TRUE(parser.Extract_KeyValue("B", bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_FALSE(parser.Extract_KeyValue("S", bytes));
    EXPECT_TRUE(bytes.empty());

    std::uint64_t number = 99;
    EXPECT_TRUE(parser.Extract_KeyValue("N", number));
    EXPECT_EQ(number, 7u);
    EXPECT_TRUE(parser.Extract_KeyValue("S", number)); // any node: a string's number is 0
    EXPECT_EQ(number, 0u);
    EXPECT_TRUE(parser.Extract_KeyValue("Y", number));
    EXPECT_EQ(number, 1u);
    EXPECT_FALSE(parser.Extract_KeyValue("missing", number));
    EXPECT_FALSE(parser.Extract_KeyValue("n", number)); // case-sensitive

    ParserNode node;
    EXPECT_TRUE(parser.Extract_KeyValue("H", node));
    EXPECT_EQ(node.type, PNT_HEX);
    EXPECT_EQ(node.number, 0x1fu);
    EXPECT_FALSE(parser.Extract_KeyValue("", node));
}

TEST(GeneralParser, SettersChangeOnlyTheFirstNodeOfTheirForm) {
    CfgTestDir dir;
    GeneralParser parser;
    ASSERT_TRUE(
        parser.Read_CfgFile(dir.write("a.cfg", "N = 1\nN = 2\nS = \"a\"\nY = YES\nB = 01 02\n")));
    EXPECT_TRUE(parser.Set_ParserNode("N", std::uint64_t{0x30}));
    EXPECT_TRUE(parser.Set_ParserNode("Y", std::uint64_t{0}));
    EXPECT_TRUE(parser.Set_ParserNode("S", std::string("b")));
    EXPECT_FALSE(parser.Set_ParserNode("S", std::uint64_t{1}));
    EXPECT_FALSE(parser.Set_ParserNode("N", std::string("x")));
    EXPECT_FALSE(parser.Set_ParserNode("B", std::uint64_t{1}));
    EXPECT_FALSE(parser.Set_ParserNode("", std::uint64_t{1}));
    // A line break cannot be kept in one value: refused, the node stays.
    EXPECT_FALSE(parser.Set_ParserNode("S", std::string("c\r\nINJECTED = 1")));
    ASSERT_EQ(parser.Write_CfgFile(dir.file("a.cfg")), 0);
    // Only the changed values are rewritten; every other byte stays.
    EXPECT_EQ(dir.read("a.cfg"), "N = 48\nN = 2\nS = \"b\"\nY = no\nB = 01 02\n");
}

// Serial increment changes the SERIAL value and nothing else: the lines the parser cannot take
// stay for the operator to see, and no other key is dropped or rewritten.
TEST(GeneralParser, ChangingOneValueKeepsEveryOtherLineAsItWas) {
    CfgTestDir dir;
    const std::string bom = "\xEF\xBB\xBF";
    const std::string before = bom + "VID = 0x00005d2f\r\n"
                                     "PRODUCT = \"Drive\n"
                                     "a line without equals\r\n"
                                     "SERIAL   =  \"KVL+0009\"  \r\n"
                                     "U1_MAXPWR = 0x00000000\r\n"
                                     "; trailing comment";
    const std::string path = dir.write("a.cfg", before);
    GeneralParser parser;
    ASSERT_TRUE(parser.Read_CfgFile(path));
    std::uint64_t vid = 0;
    EXPECT_TRUE(parser.Extract_KeyValue("VID", vid)); // the byte-order mark is not in the key
    EXPECT_EQ(vid, 0x5d2fu);
    ASSERT_TRUE(parser.Set_ParserNode("SERIAL", std::string("KVL+0010")));
    ASSERT_EQ(parser.Write_CfgFile(path), 0);
    std::string after = before;
    after.replace(after.find("KVL+0009"), 8, "KVL+0010");
    EXPECT_EQ(dir.read("a.cfg"), after);
}

TEST(GeneralParser, SignedDecimalsAndNumbersBeyondSixtyFourBits) {
    const auto nodes = parse_cfg_text("A = -1\nB = 99999999999999999999999\n"
                                      "C = 9223372036854775807\nD = 0x1ffffffffffffffff\n"
                                      "E = 0x0000000000000000ffff\n");
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0].number, UINT64_MAX);
    EXPECT_FALSE(nodes[0].out_of_range);
    EXPECT_TRUE(nodes[1].out_of_range);
    EXPECT_EQ(nodes[2].number, 9223372036854775807u);
    EXPECT_FALSE(nodes[2].out_of_range);
    EXPECT_TRUE(nodes[3].out_of_range);
    EXPECT_FALSE(nodes[4].out_of_range); // leading zeros are not significant
    EXPECT_EQ(nodes[4].number, 0xffffu);
}

// A kill between writing the temporary file and the rename leaves it behind; the next write of
// that file clears it, and leaves other files alone.
TEST(GeneralParser, TemporaryFilesOfAKilledWriteAreRemovedByTheNextWrite) {
    CfgTestDir dir;
    const std::string path = dir.write("a.cfg", "A = 1\n");
    dir.write("a.cfg.0123456789abcdef.tmp", "A = half");
    dir.write("b.cfg.0123456789abcdef.tmp", "B = 1");
    dir.write("a.cfg.notmine.tmp", "x");
    GeneralParser parser;
    ASSERT_TRUE(parser.Read_CfgFile(path));
    ASSERT_EQ(parser.Write_CfgFile(path), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.cfg.0123456789abcdef.tmp")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("b.cfg.0123456789abcdef.tmp")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("a.cfg.notmine.tmp")));
}

// A FIFO would block the read for ever, /dev/zero would fill memory.
TEST(GeneralParser, OnlyRegularFilesOfBoundedSizeAreRead) {
    CfgTestDir dir;
    GeneralParser parser;
    ::testing::internal::CaptureStdout();
#ifndef _WIN32
    // Windows has neither FIFOs in its file system nor /dev/zero.
    ASSERT_EQ(::mkfifo(dir.file("fifo.cfg").c_str(), 0600), 0);
    EXPECT_FALSE(parser.Read_CfgFile(dir.file("fifo.cfg")));
    EXPECT_FALSE(parser.Read_CfgFile("/dev/zero"));
#endif
    EXPECT_FALSE(
        parser.Read_CfgFile(dir.write("big.cfg", std::string(std::size_t{2} * 1024 * 1024, ';'))));
    ::testing::internal::GetCapturedStdout();
}

TEST(GeneralParser, MissingFileFailsWithItsMessageAndEmptiesTheList) {
    CfgTestDir dir;
    GeneralParser parser;
    ASSERT_TRUE(parser.Read_CfgFile(dir.write("a.cfg", "A = 1\n")));
    ASSERT_EQ(parser.nodes().size(), 1u);

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(parser.Read_CfgFile(dir.file("missing.cfg")));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "GeneralParser Error: Open cfg file failed.\n");
    EXPECT_TRUE(parser.nodes().empty());
}

TEST(GeneralParser, MessagesGoToTheConsoleStreamTheFrontEndSet) {
    CfgTestDir dir;
    GeneralParser parser;
    const auto out = testing_support::capture_console(
        [&] { EXPECT_FALSE(parser.Read_CfgFile(dir.file("missing.cfg"))); });
    EXPECT_EQ(out.standard_output, "");
    EXPECT_EQ(out.console, "GeneralParser Error: Open cfg file failed.\n");
}

TEST(GeneralParser, FileWithoutKeysReadsAsEmpty) {
    CfgTestDir dir;
    GeneralParser parser;
    EXPECT_TRUE(parser.Read_CfgFile(dir.write("a.cfg", "; only a comment\n\n")));
    EXPECT_TRUE(parser.nodes().empty());
    EXPECT_TRUE(parser.Read_CfgFile(dir.write("b.cfg", "")));
}

TEST(GeneralParser, UnopenableTargetFailsSilentlyAndChangesNothing) {
    CfgTestDir dir;
    GeneralParser parser;
    ASSERT_TRUE(parser.Read_CfgFile(dir.write("a.cfg", "A = 1\n")));

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(parser.Write_CfgFile(dir.file("no_such_folder/a.cfg")), -1);
    // A folder in the way cannot be opened as a file either.
    std::filesystem::create_directory(dir.file("folder.cfg"));
    EXPECT_EQ(parser.Write_CfgFile(dir.file("folder.cfg")), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.cfg")));
    EXPECT_EQ(dir.entry_count(), 2u); // a.cfg and the folder: no temporary file left
}

TEST(GeneralParser, WriteFollowsALinkAndKeepsPermissions) {
    CfgTestDir dir;
    const std::string real = dir.write("real.cfg", "A = 1\n");
    std::filesystem::permissions(real, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    std::error_code link_error;
    std::filesystem::create_symlink("real.cfg", dir.file("link.cfg"), link_error);
    if (link_error)
        GTEST_SKIP() << "this system lets no ordinary process make a symbolic link: "
                     << link_error.message();

    GeneralParser parser;
    ASSERT_TRUE(parser.Read_CfgFile(dir.file("link.cfg")));
    ASSERT_TRUE(parser.Set_ParserNode("A", std::uint64_t{2}));
    ASSERT_EQ(parser.Write_CfgFile(dir.file("link.cfg")), 0);

    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.cfg")));
    EXPECT_EQ(dir.read("real.cfg"), "A = 2\n");
    EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(dir.entry_count(), 2u);
}

// A reader that does not take the parser's locks must still never see a half-written file.
TEST(GeneralParser, ReadersSeeEitherTheOldOrTheNewFileWhole) {
    CfgTestDir dir;
    std::string a_text, b_text;
    for (int i = 0; i < 300; ++i) {
        a_text += "KEY" + std::to_string(i) + " = " + std::to_string(i) + "\r\n";
        b_text += "KEY" + std::to_string(i) + " = \"" + std::string(40, 'b') + "\"\r\n";
    }
    const std::string path = dir.write("a.cfg", a_text);
    GeneralParser a, b;
    ASSERT_TRUE(a.Read_CfgFile(dir.write("a_src.cfg", a_text)));
    ASSERT_TRUE(b.Read_CfgFile(dir.write("b_src.cfg", b_text)));

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        // Keep reading until the writer is done, and at least a few times after it started.
        while (!done.load() || reads.load() < 5) {
            std::ifstream in(path, std::ios::binary);
#ifdef _WIN32
            // An open that meets the replacement itself is refused there: no content, no read.
            if (!in)
                continue;
#endif
            std::ostringstream s;
            s << in.rdbuf();
            if (s.str() != a_text && s.str() != b_text)
                ++torn;
            ++reads;
#ifdef _WIN32
            // Windows refuses to replace a file while a reader holds it (the writer tries again
            // for a while); like every real reader, this one lets go between reads.
            in.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
        }
    });
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ((i % 2 ? a : b).Write_CfgFile(path), 0);
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(dir.entry_count(), 3u); // no temporary file left behind
}

// Needs a small file system of its own; mounting one needs root, so elsewhere it skips.
TEST(GeneralParser, FullDiskLeavesTheOldFileWhole) {
    CfgTestDir dir;
    const std::string mount_point = dir.file("small_fs");
    std::filesystem::create_directory(mount_point);
    const std::string mount = "mount -t tmpfs -o size=12k kvl_cfg_test " + mount_point;
    if (std::system((mount + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a 12 kB file system here (needs root)";
    struct Unmount {
        std::string path;
        ~Unmount() { (void)std::system(("umount " + path).c_str()); }
    } unmount{mount_point};

    const std::string old_text = "SERIAL = \"KVL+0001\"\r\n";
    const std::string path = mount_point + "/run.cfg";
    std::ofstream(path, std::ios::binary) << old_text;
    std::string big;
    for (int i = 0; i < 600; ++i)
        big += "KEY" + std::to_string(i) + " = \"" + std::string(20, 'x') + "\"\r\n";
    GeneralParser parser;
    ASSERT_TRUE(parser.Read_CfgFile(dir.write("big.cfg", big)));

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(parser.Write_CfgFile(path), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error Message: No space left on device\nError Code: 28\n");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream now;
    now << in.rdbuf();
    EXPECT_EQ(now.str(), old_text);
    std::size_t left = 0;
    for (const auto& e : std::filesystem::directory_iterator(mount_point))
        left += e.path().extension() == ".lock" ? 0 : 1;
    EXPECT_EQ(left, 1u); // the new file is gone
}

TEST(CfgText, ParsingIsLinearInLongValues) {
    // Long values must neither overflow a buffer nor recurse per character.
    const std::string line =
        "B = " + std::string(200000, 'f') + " 00\nH = 0x" + std::string(100000, 'f') + "\n";
    const auto nodes = parse_cfg_text(line);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].type, PNT_BYTES);
    EXPECT_EQ(nodes[0].bytes, (std::vector<std::uint8_t>{0xff, 0x00}));
    EXPECT_EQ(nodes[1].number, UINT64_MAX);
}

} // namespace
