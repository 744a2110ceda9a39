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
    // another's. own: it shows only files of its own, so another volume is
    // another file. layered: it may show a file of another file system
    // under a number, owner, mode or times of its own or cached (an
    // overlay, a file system in user space, a network one): one inode
    // number, or one size and modification time, tell one file. aliased:
    // it may show one of its files under another volume's serial with the
    // file's own size, links and times (wine's drives on one Unix file
    // system).
    enum Reach : unsigned char { own, layered, aliased };
    Kind kind = none;
    Reach reach = own;
    // Whether a mark made on the file through one handle and not seen
    // through the other proves two files: the file system answers itself,
    // with no cache or layer that could hold the mark back.
    bool answers_marks = true;
    uint64_t volume = 0;  // 0: not known
    uint64_t id[2] = {0, 0};
    uint64_t size = 0;
    uint64_t links = 0;
    int64_t written = 0;  // the last modification, in the system's units
    int64_t changed = 0;  // the last change of status (0: not told)
};

// What a mark made on one file and looked for through the other handle
// showed: seen (one file), not seen, or none where no mark could be made.
enum class Mark : unsigned char { none, seen, not_seen };

// Whether the records alone decide (one file or two), or a mark is to be
// made and looked for.
enum class Told : unsigned char { two, one, ask };
Told by_records(const Identity& a, const Identity& b);

// What two handles share: nothing, or one file of that kind.
enum class Shared : unsigned char { no, storage, pipe, device };
Shared decide(const Identity& a, const Identity& b, Mark mark);

// Two records that look like one file where the system cannot say.
bool resemble(const Identity& a, const Identity& b);

}  // namespace tagsnip
