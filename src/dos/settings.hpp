// Tuning of the MS-DOS build: everything shares one 64 KiB segment.
#pragma once

#include <stddef.h>

#include "core/text.hpp"

namespace settings {
constexpr size_t in_block = 6 * 1024;  // its output twice that: the stack the rest of the segment
constexpr size_t write_align = 1;  // where the writes of a file end: anywhere
constexpr size_t std_block = 1024;
constexpr size_t lines_block = 1;  // no writer's thread to make them
constexpr size_t err_block = 1024;
constexpr tagsnip::NameCode names = tagsnip::NameCode::bytes;  // how names are shown
constexpr bool threads = false;  // one block at a time, in the caller
constexpr unsigned blocks = 1;
constexpr unsigned filters = 0;
constexpr unsigned holders = 1;           // what may hold the input: none is looked for
// The usage's last line, and whether "/?" asks for the usage.
constexpr tagsnip::Text help_more = tagsnip::text("See README.TXT.\n");
constexpr bool slash_help = true;
}  // namespace settings
