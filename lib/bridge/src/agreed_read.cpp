/*
 * Reads into dst, then keeps reading into a scratch buffer until two reads in a row return the
 * same n bytes or max_reads reads are done; any nonzero read code is returned at once.
 */
#include "agreed_read.h"

#include <cstring>
#include <vector>

AgreedRead read_until_two_agree(const std::function<std::int32_t(std::uint8_t*)>& read,
                                std::uint8_t* dst, std::size_t n, int max_reads) {
    AgreedRead result;
    result.rc = read(dst);
    if (result.rc != 0)
        return result;
    std::vector<std::uint8_t> again(n);
    for (int reads = 1; reads < max_reads; ++reads) {
        result.rc = read(again.data());
        if (result.rc != 0)
            return result;
        if (std::memcmp(again.data(), dst, n) == 0) {
            result.agreed = true;
            return result;
        }
        std::memcpy(dst, again.data(), n);
    }
    return result;
}
