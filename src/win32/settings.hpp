// Tuning of the Windows build.
#pragma once

#include <stddef.h>

namespace settings {
constexpr size_t in_block = 1024 * 1024;  // one read
constexpr size_t out_block = 512 * 1024;  // one write of the output file
constexpr size_t std_block = 256 * 1024;  // one write of buffered standard output
constexpr size_t err_block = 16 * 1024;   // standard error: a message, a write
constexpr bool threads = true;            // writers in threads of their own
}  // namespace settings
