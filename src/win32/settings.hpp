// Tuning of the Windows build.
#pragma once

#include <stddef.h>

#include "core/text.hpp"

namespace settings {
constexpr size_t in_block = 512 * 1024;  // one read, and a block of the pipeline
constexpr size_t write_align = 512 * 1024;  // where the writes of a file end, where they can
constexpr size_t std_block = 256 * 1024;  // one write of buffered standard output
constexpr size_t lines_block = 100000 * 40;  // the progress lines of 10^5 counts, made as one
// Standard error: the longest message in one write, a name of the longest
// command line (32767 UTF-16 units) at 8 bytes a unit (a C1 control).
constexpr size_t err_block = 8 * 32768 + 1024;
constexpr tagsnip::NameCode names = tagsnip::NameCode::wtf8;  // how names are shown
constexpr bool threads = true;            // the pipeline, and standard output's writer
constexpr unsigned blocks = 4;            // the pipeline's blocks in memory
constexpr unsigned filters = 2;           // its filter threads
constexpr unsigned holders = 1;           // what may hold the input: none is looked for
// The usage's last line, and whether "/?" asks for the usage.
constexpr tagsnip::Text help_more = tagsnip::text("See README.txt.\n");
constexpr bool slash_help = true;
}  // namespace settings
