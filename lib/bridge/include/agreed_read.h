#pragma once
// A read from the chip can come back wrong without an error (a flipped bit on the wire). Data
// that is written back for good is therefore taken only when two reads in a row agree.

#include <cstddef>
#include <cstdint>
#include <functional>

struct AgreedRead {
    std::int32_t rc = 0; // the first failing read's result; 0 when no read failed
    bool agreed = false; // two reads in a row gave the same bytes; `dst` holds them

    bool ok() const { return rc == 0 && agreed; }
};

// Reads `n` bytes into `dst` with `read` (which returns 0 or its failure) until two reads in a
// row agree, `max_reads` reads at most (three: one bad read is outvoted). A failing read ends
// at once. When the reads never agreed, `dst` holds the last one.
AgreedRead read_until_two_agree(const std::function<std::int32_t(std::uint8_t*)>& read,
                                std::uint8_t* dst, std::size_t n, int max_reads = 3);
