// Tuning of the Windows build.
#pragma once

#include <stddef.h>

#include "core/text.hpp"

namespace settings {
constexpr size_t in_block = 1024 * 1024;  // one read
constexpr size_t out_block = 512 * 1024;  // one write of the output file
constexpr size_t std_block = 256 * 1024;  // one write of buffered standard output
// Standard error: the longest message in one write, a name of the longest
// command line (32767 UTF-16 units) at 8 bytes a unit (a C1 control).
constexpr size_t err_block = 8 * 32768 + 1024;
constexpr tagsnip::NameCode names = tagsnip::NameCode::wtf8;  // how names are shown
constexpr bool threads = true;            // writers in threads of their own
}  // namespace settings
