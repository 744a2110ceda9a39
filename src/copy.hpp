// The copy loop: the input to the output without its tags, and the
// progress lines that go with it.
#pragma once

#include "files.hpp"
#include "stream.hpp"

namespace tagsnip {

// Copies kin to coot without its tags, a block at a time, and returns how
// many "<" it read: it goes on to the end of a block that holds any, or,
// with any_block, to the end of the next block whatever it holds. With
// each (a display to follow every "<"), a block of input that cannot be
// read at an offset is one read. more is false once the input has ended:
// at its end, at a Ctrl-Z, or on a read or write error.
uint64_t strip_tags(InFile& kin, OutFile& coot, bool& tag, bool each, bool any_block, bool& more);

// The progress lines of the k counts after from, on out: on a display one
// insertion each, each going out at once; else in bulk.
void put_progress(OStream& out, const Count& from, uint64_t k);

}  // namespace tagsnip
