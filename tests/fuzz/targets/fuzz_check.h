#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property: say which, and abort so that the fuzzer keeps the input.
#define KVL_FUZZ_CHECK(cond)                                                                       \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond);       \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
