// Tuning of the POSIX build.
#pragma once

#include <stddef.h>

#include "core/text.hpp"

namespace settings {
constexpr size_t in_block = 1024 * 1024;  // one read
constexpr size_t out_block = 512 * 1024;  // one write of the output file
constexpr size_t std_block = 256 * 1024;  // one write of buffered standard output
// Standard error: the longest message in one write, a name of the longest
// operand Linux passes (128 KiB) with every byte escaped.
constexpr size_t err_block = 4 * 128 * 1024 + 1024;
constexpr tagsnip::NameCode names = tagsnip::NameCode::utf8;  // how names are shown
constexpr bool threads = true;            // writers in threads of their own
}  // namespace settings
