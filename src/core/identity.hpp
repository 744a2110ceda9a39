// Whether two open handles are one file: each platform reports what its
// system says of a handle, and the rule here decides, the same on every
// platform.
#pragma once

#include <stdint.h>

namespace tagsnip {

// What the system says of the file that a handle is open on.
struct Identity {
    // none: no file at all (a standard handle that is missing); storage:
    // a regular file or a block device; pipe: a pipe or FIFO; device: a
    // character device (a terminal, the null device), a socket, anything
    // that keeps nothing written to it.
    enum Kind : unsigned char { none, storage, pipe, device };
    // How far the file system's own numbers tell its files apart from
    // another's. own: it shows only files of its own, so another volume or
    // another number is another file. numbered: it may show a file of
    // another file system, but numbers each file it shows once within its
    // volume (an overlay): another number there is another file. layered:
    // it may show a file of another file system under a number, owner or
    // times of its own, cached or coarser (a file system in user space
    // that works by names, a network one): one number, or one size and
    // modification time to the second, may be one file. aliased: it may
    // show one of its files under another volume's serial with the file's
    // own size, links and times (wine's drives on one Unix file system).
    enum Reach : unsigned char { own, numbered, layered, aliased };
    Kind kind = none;
    Reach reach = own;
    // Made by this run, with an exclusive create: no file opened before it.
    bool made = false;
    uint64_t volume = 0;  // 0: not known
    uint64_t id[2] = {0, 0};
    uint64_t size = 0;
    uint64_t links = 0;
    // The last modification and change of status (0: not told), in the
    // system's units; and the modification's whole second, where the
    // reach is numbered or layered.
    int64_t written = 0;
    int64_t changed = 0;
    int64_t written_second = 0;
};

// Whether the records alone decide (one file or two), or only a
// resemblance can be had.
enum class Told : unsigned char { two, one, ask };
Told by_records(const Identity& a, const Identity& b);

// What two handles share: nothing, one file of that kind, or, where
// nothing proves two files, a stored file that may be one (maybe).
enum class Shared : unsigned char { no, storage, maybe, pipe, device };
Shared decide(const Identity& a, const Identity& b);

// Two records that look like one file where the system cannot say.
bool resemble(const Identity& a, const Identity& b);

// Whether the stored file f is, or may be, one of the n files that hold
// another's file system (its disk, a loop device's backing file).
bool holds(const Identity& f, const Identity* under, unsigned n);

}  // namespace tagsnip
