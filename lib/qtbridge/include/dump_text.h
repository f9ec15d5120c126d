#pragma once
// The device-information dump text: per device a block with its display name, its decoded
// parameter page and its main firmware facts. The dump window shows it; `kvlmp info` prints it.

#include "disklist.h"
#include "flashinf.h"

#include <string>

// Where the FLASH_INF's own printout goes while the text is built.
enum class DumpEcho {
    Stdout, // Print_FlashInf: the lines also go to standard output
    None,   // the lines are only rebuilt (standard output carries the caller's results)
};

// One device's block from its display name and a queried FLASH_INF whose lines are built.
// Texts the query did not reach show their reset values.
std::string dump_device_block(const std::string& display_name, const FLASH_INF& inf);

// For each record in order: queries the device on the calling thread exactly as a query thread
// does (open_fd, queries, volume facts, close_fd), rebuilds the FLASH_INF's lines and appends
// the device's block. An empty selection gives an empty text.
std::string build_dump_text(const Dlist::DLIST_SEL& devices, DumpEcho echo = DumpEcho::Stdout);
