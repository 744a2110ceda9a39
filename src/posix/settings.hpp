// Tuning of the POSIX build.
#pragma once

#include <stddef.h>

#include "core/text.hpp"

namespace settings {
#if defined(TAGSNIP_TINY_BLOCKS)
// A test build: blocks of 256 bytes, two of them for four filters, so that
// threads meet at every block.
constexpr size_t in_block = 256;
constexpr unsigned blocks = 2;
constexpr unsigned filters = 4;
#else
constexpr size_t in_block = 512 * 1024;  // one read, and a block of the pipeline
constexpr unsigned blocks = 4;            // the pipeline's blocks in memory
constexpr unsigned filters = 2;           // its filter threads
#endif
constexpr size_t write_align = 512 * 1024;  // where the writes of a file end, where they can
constexpr size_t std_block = 256 * 1024;  // one write of buffered standard output
constexpr size_t lines_block = 100000 * 40;  // the progress lines of 10^5 counts, made as one
// Standard error: the longest message in one write, a name of the longest
// operand Linux passes (128 KiB) with every byte escaped.
constexpr size_t err_block = 4 * 128 * 1024 + 1024;
constexpr tagsnip::NameCode names = tagsnip::NameCode::utf8;  // how names are shown
constexpr bool threads = true;            // the pipeline, and standard output's writer
constexpr unsigned holders = 64;          // what may hold the input: disks, images
// The usage's last line, and whether "/?" asks for the usage.
constexpr tagsnip::Text help_more = tagsnip::text("See man tagsnip.\n");
constexpr bool slash_help = false;
}  // namespace settings
