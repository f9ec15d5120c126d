// Runs every seed of the fuzz corpus through its target, so that the properties the fuzzers
// check are checked on every build.

#include "fuzz_targets.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads each file under tests/fuzz/corpus/<target> as raw bytes, feeds it to the target and
// returns how many files it ran. A missing folder makes directory_iterator throw, which fails the
// test.
std::size_t run_corpus(const char* target, int (*fuzz)(const std::uint8_t*, std::size_t)) {
    const std::filesystem::path dir =
        std::filesystem::path(kvl::test::source_dir()) / "tests/fuzz/corpus" / target;
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
        // Names the seed file in any failure raised while it runs.
        SCOPED_TRACE(entry.path().string());
        // Targets return 0 on every input; a broken property aborts inside the target rather than
        // showing up here.
        EXPECT_EQ(fuzz(data.data(), data.size()), 0);
        ++seeds;
    }
    return seeds;
}

struct Target {
    const char* name; // its folder in the corpus
    int (*fuzz)(const std::uint8_t*, std::size_t);
    // A minimum count, checked against what run_corpus returns.
    std::size_t seeds; // at least this many, so that a lost folder does not pass
};

class FuzzCorpus : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzCorpus, SeedsKeepTheTargetsProperties) {
    // A folder with fewer files than the stated count fails here, even if every seed it holds
    // passes.
    EXPECT_GE(run_corpus(GetParam().name, GetParam().fuzz), GetParam().seeds);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus,
                         ::testing::Values(Target{"cfg_parser", kvl_fuzz_cfg_parser, 10},
                                           Target{"cfg_value", kvl_fuzz_cfg_value, 10},
                                           Target{"serial_text", kvl_fuzz_serial_text, 6},
                                           Target{"pg_decode", kvl_fuzz_pg_decode, 8},
                                           Target{"image_header", kvl_fuzz_image_header, 6},
                                           Target{"ini_reader", kvl_fuzz_ini_reader, 4},
                                           Target{"trace_reader", kvl_fuzz_trace_reader, 4},
                                           Target{"sim_cdb", kvl_fuzz_sim_cdb, 9}),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             // Each instance is named after its corpus folder, e.g.
                             // Targets/FuzzCorpus.SeedsKeepTheTargetsProperties/sim_cdb.
                             return std::string(info.param.name);
                         });

} // namespace
