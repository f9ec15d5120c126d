// The libFuzzer entry of one target; the build names it in KVL_FUZZ_TARGET.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return KVL_FUZZ_TARGET(data, size);
}
