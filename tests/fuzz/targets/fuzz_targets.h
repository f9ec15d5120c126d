#pragma once
// Fuzz targets, shared by the libFuzzer programs and the corpus test. Each returns 0 and aborts
// when a property of the code under test does not hold.

#include <cstddef>
#include <cstdint>

// Configuration text: parsing never fails, an unchanged file is written back byte for byte, and
// values written back as changed ones read back the same.
int kvl_fuzz_cfg_parser(const std::uint8_t* data, std::size_t size);

// One configuration value: the hand-written form searches agree with their regular expressions,
// and a value's written form reads back as the same form and value.
int kvl_fuzz_cfg_value(const std::uint8_t* data, std::size_t size);

// A SERIAL text: an increment gives a text of the same counters' widths or throws one of its
// documented errors, moves the first counter by one, and two steps of one are one step of two.
int kvl_fuzz_serial_text(const std::uint8_t* data, std::size_t size);

// Parameter page: the first three bytes pick a firmware version, the rest is the page. The
// decoder never reads outside it and its items lie inside it, in a legal order.
int kvl_fuzz_pg_decode(const std::uint8_t* data, std::size_t size);

// Firmware and LED image headers against a flash size the first byte picks: a header the region
// checks accept writes only where images may write, and the checks give the same answer twice.
int kvl_fuzz_image_header(const std::uint8_t* data, std::size_t size);

// The tool settings ini: reading never writes, gives the defaults or a record of the current
// layout, and gives the same record twice.
int kvl_fuzz_ini_reader(const std::uint8_t* data, std::size_t size);

// A replay trace: it is read or refused with the line that is wrong, and serving a request from
// what was read never crashes.
int kvl_fuzz_trace_reader(const std::uint8_t* data, std::size_t size);

// One request to a fresh virtual bridge (boot ROM or firmware, disk or CD-ROM interface): the
// chip's decoder stays inside the CDB and the transfer, and leaves data-out bytes alone.
int kvl_fuzz_sim_cdb(const std::uint8_t* data, std::size_t size);
