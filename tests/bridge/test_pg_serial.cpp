#include "cfg_test_dir.h"
#include "generalparser.h"
#include "log_capture.h"
#include "pg.h"
#include "pg_p.h"
#include "pg_page.h"
#include "serial_increment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using testing_support::CfgTestDir;
using testing_support::LogCapture;

std::string serial_in(const std::string& path) {
    GeneralParser parser;
    std::string text;
    EXPECT_TRUE(parser.Read_CfgFile(path));
    EXPECT_TRUE(parser.Extract_KeyValue("SERIAL", text));
    return text;
}

TEST(PGSerial, IncrementRewritesTheFileAndTheNextPageCarriesIt) {
    CfgTestDir dir;
    const std::string path =
        dir.write("sn.cfg", "; serial counter\r\nVID = 0x5d2f\r\nSERIAL = \"SN+0x00ff+B2\"\r\n");
    PG pg;
    ASSERT_EQ(pg.write_inc_serial_str(path, 1), 0);
    EXPECT_EQ(dir.read("sn.cfg"),
              "; serial counter\r\nVID = 0x5d2f\r\nSERIAL = \"SN+0x0100+B2\"\r\n");

    std::vector<std::uint8_t> page(pg_page::kPageBufferSize, 0);
    std::uint32_t size = pg_page::kPageBufferSize;
    ASSERT_EQ(pg.PGParam_Encode_Buf(path, page.data(), &size, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pg.Get_Serial_Str(), "SN+0x0100+B2");
    PG_p decoder;
    ASSERT_EQ(decoder.PGParam_Decode_Buf(page.data(), 2048, nullptr, nullptr, nullptr), 0);
    PGParamItem serial;
    ASSERT_TRUE(decoder.PGParam_Get_Decoded(7, serial));
    EXPECT_EQ(serial.text, "SN0100B2");
}

TEST(PGSerial, FailuresGiveTheirCodesAndLeaveTheFileAlone) {
    CfgTestDir dir;
    PG_p pg;
    LogCapture log;

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(pg.write_inc_serial_str(dir.file("missing.cfg"), 1, 7), -1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.contains("[CRITICAL]PG_p::increment_serial_locked("));
    EXPECT_TRUE(log.contains(") [Error]Read_CfgFile " + dir.file("missing.cfg") + " Failed.\n"));

    for (const std::string cfg : {"VID = 1\r\n", "SERIAL = 0x1234\r\n"}) {
        const std::string path = dir.write("no_serial.cfg", cfg);
        EXPECT_EQ(pg.write_inc_serial_str(path, 1, 7), -3);
        EXPECT_EQ(dir.read("no_serial.cfg"), cfg);
    }
    EXPECT_TRUE(log.contains(") [Error]Extract_KeyValue 7 Failed.\n"));
}

TEST(PGSerial, InvalidCounterThrowsWithoutWritingAndReleasesTheLock) {
    CfgTestDir dir;
    const std::string bad = "SERIAL = \"+0001\"\n";
    const std::string path = dir.write("bad.cfg", bad);
    PG pg;
    EXPECT_THROW(pg.write_inc_serial_str(path, 1), std::invalid_argument);
    EXPECT_EQ(dir.read("bad.cfg"), bad);
    std::vector<std::uint8_t> page(64);
    std::uint32_t size = 64;
    EXPECT_THROW(
        pg.write_inc_serial_encode_buf(path, 1, page.data(), &size, nullptr, nullptr, nullptr),
        std::invalid_argument);

    const std::string huge = "SERIAL = \"A+99999999999999999999\"\n";
    dir.write("bad.cfg", huge);
    EXPECT_THROW(pg.write_inc_serial_str(path, 1), std::out_of_range);
    EXPECT_EQ(dir.read("bad.cfg"), huge);

    // The serial lock was released on the way out: another increment goes through.
    const std::string good = dir.write("good.cfg", "SERIAL = \"A+0099\"\n");
    EXPECT_EQ(pg.write_inc_serial_str(good, 1), 0);
    EXPECT_EQ(serial_in(good), "A+0100");
}

constexpr int kThreads = 16;
constexpr int kIncrementsPerThread = 100;

// Runs body(t) for t = 0 .. kThreads - 1, each on its own thread, all at once; returns when all
// have ended.
template <class Body> void on_every_thread(Body body) {
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(body, t);
    for (auto& th : threads)
        th.join();
}

// Many devices produced at once from one file: no increment is lost.
TEST(PGSerial, ParallelIncrementsAreNeverLost) {
    CfgTestDir dir(CfgTestDir::MemoryIfAvailable);
    const std::string path = dir.write("run.cfg", "VID = 0x5d2f\nSERIAL = \"KVL+000100\"\n");
    std::vector<int> failures(kThreads, 0);
    on_every_thread([&](int t) {
        PG pg;
        for (int i = 0; i < kIncrementsPerThread; ++i)
            failures[t] += pg.write_inc_serial_str(path, 1) != 0;
    });
    for (int f : failures)
        EXPECT_EQ(f, 0);
    EXPECT_EQ(serial_in(path), "KVL+001700");
}

// With the combined operation every page gets its own serial, even without a caller's lock.
TEST(PGSerial, ParallelIncrementAndEncodeHandOutDistinctConsecutiveSerials) {
    CfgTestDir dir(CfgTestDir::MemoryIfAvailable);
    const std::string path = dir.write("run.cfg", "SERIAL = \"KVL+0x0f00\"\n");
    std::vector<std::vector<std::string>> handed(kThreads);
    on_every_thread([&](int t) {
        PG pg;
        std::vector<std::uint8_t> page(pg_page::kPageBufferSize);
        for (int i = 0; i < kIncrementsPerThread; ++i) {
            std::uint32_t size = pg_page::kPageBufferSize;
            if (pg.write_inc_serial_encode_buf(path, 1, page.data(), &size, nullptr, nullptr,
                                               nullptr) == 0)
                handed[t].push_back(pg.Get_Serial_Str());
        }
    });

    std::set<std::string> serials;
    for (const auto& list : handed) {
        EXPECT_EQ(list.size(), static_cast<std::size_t>(kIncrementsPerThread));
        serials.insert(list.begin(), list.end());
    }
    std::set<std::string> expected;
    for (int k = 1; k <= kThreads * kIncrementsPerThread; ++k) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "KVL+0x%04x", 0x0f00 + k);
        expected.insert(buf);
    }
    EXPECT_EQ(serials, expected);
    EXPECT_EQ(serial_in(path), "KVL+0x1540");
}

#ifndef _WIN32
// Two processes on one file (two kvlmp runs, or kvlmp beside the operator tool) share no
// mutex; only the file's lock keeps them from handing out one serial twice. (Windows has no
// fork; there the lock is exercised by the parallel tests above, which it also serialises.)
TEST(PGSerial, TwoProcessesOnOneFileHandOutDistinctSerials) {
    CfgTestDir dir(CfgTestDir::MemoryIfAvailable);
    const std::string path = dir.write("run.cfg", "VID = 0x5d2f\nSERIAL = \"KVL+00000\"\n");
    constexpr int kProcesses = 2;
    constexpr int kDevicesEach = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::ofstream out(dir.file("issued" + std::to_string(p)));
            PG pg;
            std::vector<std::uint8_t> page(pg_page::kPageBufferSize);
            int failures = 0;
            for (int i = 0; i < kDevicesEach; ++i) {
                std::uint32_t size = pg_page::kPageBufferSize;
                if (pg.write_inc_serial_encode_buf(path, 1, page.data(), &size, nullptr, nullptr,
                                                   nullptr) == 0)
                    out << pg.Get_Serial_Str() << '\n';
                else
                    ++failures;
            }
            out.close();
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> serials;
    std::size_t issued = 0;
    for (int p = 0; p < kProcesses; ++p) {
        std::ifstream in(dir.file("issued" + std::to_string(p)));
        for (std::string line; std::getline(in, line); ++issued)
            serials.insert(line);
    }
    EXPECT_EQ(issued, static_cast<std::size_t>(kProcesses * kDevicesEach));
    EXPECT_EQ(serials.size(), issued) << "a serial was handed out twice";
    EXPECT_EQ(serial_in(path), "KVL+00080");
}
#endif

// A counter at its last serial refuses the next one: nothing is written and the file stays.
TEST(PGSerial, ExhaustedCounterRefusesTheIncrementAndLeavesTheFile) {
    CfgTestDir dir;
    const std::string before = "SERIAL = \"A+999\"\r\n";
    const std::string path = dir.write("run.cfg", before);
    PG pg;
    std::vector<std::uint8_t> page(pg_page::kPageBufferSize);
    std::uint32_t size = pg_page::kPageBufferSize;
    EXPECT_THROW(
        pg.write_inc_serial_encode_buf(path, 1, page.data(), &size, nullptr, nullptr, nullptr),
        SerialCounterExhausted);
    EXPECT_THROW(pg.write_inc_serial_str(path, 1), SerialCounterExhausted);
    EXPECT_EQ(dir.read("run.cfg"), before);
}

// Devices taking serials at once from a counter near its end: those that fit get the last
// serials, one each; the others are refused with the counter's text, and nothing wraps.
TEST(PGSerial, ParallelTakersOfANearlyExhaustedCounterGetTheLastSerialsOnce) {
    CfgTestDir dir;
    const std::string path = dir.write("run.cfg", "SERIAL = \"A+990\"\n");
    std::vector<std::string> serials(kThreads);
    std::vector<std::string> refusals(kThreads);
    on_every_thread([&](int t) {
        PG pg;
        std::vector<std::uint8_t> page(pg_page::kPageBufferSize);
        std::uint32_t size = pg_page::kPageBufferSize;
        try {
            if (pg.write_inc_serial_encode_buf(path, 1, page.data(), &size, nullptr, nullptr,
                                               nullptr) == 0)
                serials[t] = pg.Get_Serial_Str();
        } catch (const SerialCounterExhausted& e) {
            refusals[t] = e.what();
        }
    });

    std::set<std::string> issued;
    int refused = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_NE(serials[t].empty(), refusals[t].empty()) << t;
        if (!serials[t].empty())
            issued.insert(serials[t]);
        if (!refusals[t].empty()) {
            ++refused;
            EXPECT_EQ(refusals[t], "serial counter exhausted: A+999");
        }
    }
    std::set<std::string> expected;
    for (int k = 991; k <= 999; ++k)
        expected.insert("A+" + std::to_string(k));
    EXPECT_EQ(issued, expected);
    EXPECT_EQ(refused, kThreads - 9);
    EXPECT_EQ(serial_in(path), "A+999");
}

#ifndef _WIN32
// Caps the size of any file this process writes, so that the rewrite of a configuration file
// fails even for a user whom no permission stops.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of killing us
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit cap = old_;
        cap.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &cap) == 0;
    }
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};

// The file with the advanced counter could not be written: no taker gets a serial or a page,
// and the file keeps the serial it had.
TEST(PGSerial, AFailedWriteFailsEveryTakerAndLeavesTheFile) {
    CfgTestDir dir;
    const std::string before = "VID = 0x5d2f\nSERIAL = \"KVL+000100\"\n";
    const std::string path = dir.write("run.cfg", before);
    std::vector<int> codes(kThreads, 0);
    std::vector<int> increment_failed(kThreads, 0);
    std::vector<int> page_touched(kThreads, 0);
    {
        const FileSizeCap cap(8); // far below the file's size
        ASSERT_TRUE(cap.ok());
        ::testing::internal::CaptureStdout(); // the parser prints the write's error
        on_every_thread([&](int t) {
            PG pg;
            std::vector<std::uint8_t> page(pg_page::kPageBufferSize, 0xA5);
            std::uint32_t size = pg_page::kPageBufferSize;
            codes[t] = pg.write_inc_serial_encode_buf(path, 1, page.data(), &size, nullptr, nullptr,
                                                      nullptr);
            increment_failed[t] = pg.increment_failed();
            page_touched[t] = page != std::vector<std::uint8_t>(page.size(), 0xA5);
        });
        ::testing::internal::GetCapturedStdout();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(codes[t], -1) << t;
        EXPECT_TRUE(increment_failed[t]) << t;
        EXPECT_FALSE(page_touched[t]) << t;
    }
    EXPECT_EQ(dir.read("run.cfg"), before);
    EXPECT_EQ(dir.entry_count(), 1u); // no temporary file left

    // The counter goes on from where it was once the file can be written.
    PG pg;
    std::vector<std::uint8_t> page(pg_page::kPageBufferSize);
    std::uint32_t size = pg_page::kPageBufferSize;
    ASSERT_EQ(
        pg.write_inc_serial_encode_buf(path, 1, page.data(), &size, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pg.Get_Serial_Str(), "KVL+000101");
}
#endif

} // namespace
