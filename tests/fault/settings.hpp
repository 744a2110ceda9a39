// Tuning of the test platform: blocks small enough that a test's input
// fills many, and the progress lines of one block are worth a writer's
// thread.
#pragma once

#include <stddef.h>

#include "core/text.hpp"

namespace settings {
constexpr size_t in_block = 4096;
constexpr size_t write_align = 1000;  // within a block's output, and not a power of two
constexpr size_t std_block = 512;
constexpr size_t lines_block = 512;  // runs of ten lines
constexpr size_t err_block = 1024;
constexpr tagsnip::NameCode names = tagsnip::NameCode::utf8;  // how names are shown
constexpr bool threads = true;
constexpr unsigned blocks = 4;
constexpr unsigned filters = 2;
constexpr unsigned holders = 4;           // what may hold the input, as a test says
constexpr tagsnip::Text help_more = tagsnip::text("See man tagsnip.\n");
constexpr bool slash_help = true;  // as on MS-DOS and Windows, so that both are run
}  // namespace settings
