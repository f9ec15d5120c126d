#pragma once
// Fuzz targets, shared by the libFuzzer programs and the corpus test. Each returns 0 and aborts
// when a property of the code under test does not hold.

#include <cstddef>
#include <cstdint>

// Configuration text: parsing never fails, a written file reads back to the same text, the
// hand-written value searches agree with their regular expressions, serial increments either
// give a text or throw their two documented errors.
int kvl_fuzz_cfg_parser(const std::uint8_t* data, std::size_t size);

// Parameter page: the first three bytes pick a firmware version, the rest is the page. The
// decoder never reads outside it and its items lie inside it, in a legal order.
int kvl_fuzz_pg_decode(const std::uint8_t* data, std::size_t size);
