// The rule that decides whether two handles are one file.
#include "identity.hpp"

namespace tagsnip {

namespace {

// An overlay that numbers files of several file systems apart (xino) puts
// the layer in the number's top bits above the file's own number.
constexpr unsigned kLayerBits = 8;

bool same_number(uint64_t a, uint64_t b)
{
    constexpr uint64_t own = ~uint64_t{0} >> kLayerBits;
    return a == b || ((a & own) == b && b <= own) || ((b & own) == a && a <= own);
}

bool same_id(const Identity& a, const Identity& b)
{
    return a.id[0] == b.id[0] && a.id[1] == b.id[1];
}

}  // namespace

Told by_records(const Identity& a, const Identity& b)
{
    if (a.kind == Identity::none || a.kind != b.kind)
        return Told::two;
    if (a.volume != 0 && a.volume == b.volume && same_id(a, b))
        return Told::one;
    // A pipe with a number is that FIFO wherever its volume is not known
    // (wine's handles made from a Unix shell's descriptors).
    if (a.kind == Identity::pipe && (a.id[0] | a.id[1]) != 0 && same_id(a, b) &&
        (a.volume == 0 || b.volume == 0))
        return Told::one;
    // Pipes and devices are their system's own: only stored files can be
    // shown through another file system.
    if (a.kind != Identity::storage || a.made || b.made)
        return Told::two;
    if (a.reach == Identity::own && b.reach == Identity::own)
        return Told::two;
    if (a.reach == Identity::numbered && b.reach == Identity::numbered && a.volume != 0 &&
        a.volume == b.volume)
        return Told::two;
    return Told::ask;
}

bool resemble(const Identity& a, const Identity& b)
{
    if (a.kind != Identity::storage || b.kind != Identity::storage)
        return false;
    if (a.reach == Identity::aliased && b.reach == Identity::aliased)
        return same_id(a, b) && a.size == b.size && a.links == b.links && a.written == b.written &&
               a.changed == b.changed;
    // Wine shows a file under its own number in every view: one of them
    // aliased, the number decides.
    if (a.reach == Identity::aliased || b.reach == Identity::aliased)
        return same_id(a, b);
    // One number, whatever the sizes (a writer may have added to the file
    // between the two looks); or, through a layer that numbers its files
    // itself (sshfs, mergerfs), the size and the modification time it
    // passes on, to the second: some pass no finer.
    return (a.id[1] == b.id[1] && same_number(a.id[0], b.id[0])) ||
           (a.size == b.size && a.written_second == b.written_second);
}

Shared decide(const Identity& a, const Identity& b)
{
    switch (by_records(a, b)) {
    case Told::two: return Shared::no;
    case Told::ask:
        // Wine's drives show the file's own records: alike, they are one.
        if (!resemble(a, b))
            return Shared::no;
        if (a.reach != Identity::aliased || b.reach != Identity::aliased)
            return Shared::maybe;
        break;
    case Told::one: break;
    }
    switch (a.kind) {
    case Identity::storage: return Shared::storage;
    case Identity::pipe: return Shared::pipe;
    default: return Shared::device;
    }
}

bool holds(const Identity& f, const Identity* under, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        if (decide(f, under[i]) != Shared::no)
            return true;
    return false;
}

}  // namespace tagsnip
