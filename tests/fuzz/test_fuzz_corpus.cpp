// Runs every seed of the fuzz corpus through its target, so that the properties the fuzzers
// check are checked on every build.

#include "fuzz_targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::size_t run_corpus(const char* target, int (*fuzz)(const std::uint8_t*, std::size_t)) {
    const std::filesystem::path dir =
        std::filesystem::path(KVL_SOURCE_DIR) / "tests/fuzz/corpus" / target;
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(fuzz(data.data(), data.size()), 0);
        ++seeds;
    }
    return seeds;
}

TEST(FuzzCorpus, ConfigurationParserSeeds) {
    EXPECT_GE(run_corpus("cfg_parser", kvl_fuzz_cfg_parser), 10u);
}

TEST(FuzzCorpus, ConfigurationValueSeeds) {
    EXPECT_GE(run_corpus("cfg_value", kvl_fuzz_cfg_value), 10u);
}

TEST(FuzzCorpus, SerialTextSeeds) {
    EXPECT_GE(run_corpus("serial_text", kvl_fuzz_serial_text), 6u);
}

TEST(FuzzCorpus, PageDecoderSeeds) {
    EXPECT_GE(run_corpus("pg_decode", kvl_fuzz_pg_decode), 8u);
}

TEST(FuzzCorpus, ImageHeaderSeeds) {
    EXPECT_GE(run_corpus("image_header", kvl_fuzz_image_header), 6u);
}

TEST(FuzzCorpus, IniReaderSeeds) {
    EXPECT_GE(run_corpus("ini_reader", kvl_fuzz_ini_reader), 4u);
}

TEST(FuzzCorpus, TraceReaderSeeds) {
    EXPECT_GE(run_corpus("trace_reader", kvl_fuzz_trace_reader), 4u);
}

TEST(FuzzCorpus, VirtualBridgeCdbSeeds) {
    EXPECT_GE(run_corpus("sim_cdb", kvl_fuzz_sim_cdb), 9u);
}

} // namespace
