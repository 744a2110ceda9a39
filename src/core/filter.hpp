// The tag filter: a two-state machine over blocks of bytes, with the
// text-mode rules folded in. Reading drops every CR and stops at the first
// Ctrl-Z; writing turns every LF into CR LF. No I/O happens here.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace tagsnip {

using byte = unsigned char;

constexpr byte kLt = '<';
constexpr byte kGt = '>';
constexpr byte kLf = 0x0A;
constexpr byte kCr = 0x0D;
constexpr byte kCtrlZ = 0x1A;

// Why a kernel returned.
enum class Stop : unsigned char {
    drained,  // every input byte was consumed
    tag,      // a "<" was consumed: count it and report it
    end,      // a Ctrl-Z: the input ends here
};

// Bytes a kernel may store past what it writes (whole-vector stores).
constexpr size_t kStripSlack = 64;

// Filters [in, end) into out until the block is drained, a "<" is read or
// a Ctrl-Z ends the input. Advances in and out; tag is the state (true
// inside a tag). out must have room for 2 * (end - in) + kStripSlack bytes.
using StripFn = Stop (*)(const byte*& in, const byte* end, byte*& out,
                         bool& tag);

// The reference kernel, one byte at a time: it defines the behaviour.
Stop strip_scalar(const byte*& in, const byte* end, byte*& out, bool& tag);

// The fastest kernel this processor runs; the same bytes as strip_scalar.
Stop strip(const byte*& in, const byte* end, byte*& out, bool& tag);

// The same filtering, but going on past every "<" and adding them to lts:
// returns Stop::drained, or Stop::end at a Ctrl-Z. For when nothing has to
// happen between one "<" and the next. Same room needed in out.
using StripAllFn = Stop (*)(const byte*& in, const byte* end, byte*& out,
                            bool& tag, uint64_t& lts);

// Any stopping kernel, run on past every "<".
template <StripFn strip_one>
Stop strip_all_by(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts)
{
    for (;;) {
        Stop stop = strip_one(in, end, out, tag);
        if (stop != Stop::tag)
            return stop;
        ++lts;
    }
}

// The reference: strip_scalar, again and again.
Stop strip_all_scalar(const byte*& in, const byte* end, byte*& out, bool& tag,
                      uint64_t& lts);

// The fastest; the same bytes and count as strip_all_scalar.
Stop strip_all(const byte*& in, const byte* end, byte*& out, bool& tag,
               uint64_t& lts);

// Every kernel this processor runs, the scalar ones first, for checking
// them against each other. Returns how many were stored (at most max).
struct Kernel {
    const char* name;
    StripFn fn;
    StripAllFn all;
};
size_t kernels(Kernel* out, size_t max);

// Chooses the kernel strip and strip_all run: the fastest this processor
// has, or the one the build asks for (TAGSNIP_KERNEL). Called once, before
// any thread that filters is started; until then they run one that every
// processor the build is for has.
void choose_kernel();
const Kernel& chosen();

}  // namespace tagsnip
