// The narrow interface between the program and the system it runs on. One
// implementation file per platform provides it, chosen at build time; the
// platform's tuning (block sizes, whether it has threads) is in its own
// settings.hpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/identity.hpp"

namespace plat {

// A file, or a standard stream, open for reading or writing.
using Handle = intptr_t;

// Error numbers are the platform's own (errno on POSIX, DOS error codes on
// DOS, GetLastError() on Windows); 0 means success. reason() gives the
// system's text for one, on one line.
using Error = int;

// Called once, first thing in main, with main's operands. Records what the
// program started with (the console), makes sure that no file of the
// program can take the place of a closed standard stream, and may replace
// the operands with the platform's own split of the command line.
Error start(int& argc, char**& argv);

Handle std_out();
Handle std_err();

// Opens an existing file for reading.
Error open_input(const char* name, Handle& h);

// No handle at all.
constexpr Handle no_handle = -1;

// Opens the file that name names, where it exists, as a handle that
// nothing can be written through and whose opening changes nothing (no
// layer copies the file up for it), for identify() and close() alone: h is
// no_handle where name names no file, or where opening a file for writing
// changes nothing before its first write (then no look is needed).
Error look(const char* name, Handle& h);

// Opens name for writing, creating it if it does not exist, without
// truncating it; created tells whether this call made the file, new and
// empty. An existing file that nobody may write is refused, before it is
// opened for writing; so is, where the system tells, a disk in use.
Error open_output(const char* name, Handle& h, bool& created);

// Closes h, which open_output has just created as name, and removes that
// file, so that a refused run leaves no trace.
Error discard(Handle h, const char* name);

// Empties the file open as h, in place.
Error truncate(Handle h);

// What the system says of the file open as h. An error where it cannot
// say, never a guess.
Error identify(Handle h, tagsnip::Identity& id);

// The files that hold the file system that the stored file open as h is
// on, or that hold the disk h is: its disks (partition and whole) and the
// files behind them (a loop device's backing file, and what holds that),
// each as identify() records it, n of them, at most cap. n is 0 for a
// pipe or a character device. An error where it cannot say.
Error beneath(Handle h, tagsnip::Identity* under, unsigned cap, unsigned& n);

// Reads up to n bytes; got is 0 at the end of the file.
Error read(Handle h, void* buf, size_t n, size_t& got);
// Whether a read of h would not wait now: bytes, or the end, are there
// (a pipe its writer keeps full). False where it cannot say.
bool ready(Handle h);

// Reads up to n bytes of a regular file from offset at, wherever the
// file's position is; got is 0 past its end. Threads may read one file
// at once.
Error read_at(Handle h, void* buf, size_t n, uint64_t at, size_t& got);

// Writes all n bytes, or fails.
Error write(Handle h, const void* buf, size_t n);

// Bytes in memory, one part of a write.
struct Bytes {
    const void* p;
    size_t n;
};

// Writes the count parts in order, every byte of each, or fails: as one
// write where the system has one for them.
Error write(Handle h, const Bytes* parts, unsigned count);

Error close(Handle h);

// Ends the program's use of standard output, with the system's word on
// what it still held: a file system may report a failed write only when
// the file is closed.
Error close_std_out();

// Sets aside room for n bytes of the regular file h from offset at, ahead
// of their writes, without changing the file's size: false where the
// system does not, or where its file system has not room to spare many
// times over (others may need it), and then perhaps some of it taken.
// trim() gives back what is set aside past the file's end.
bool reserve(Handle h, uint64_t at, uint64_t n);
void trim(Handle h);

// Whether h is a regular file.
bool is_file(Handle h);

// Whether output to h is shown on a display (a console, a terminal or
// another character device, but not the null device), so that it must go
// out at once.
bool is_display(Handle h);

// Whether h is the null device, which throws away what it is given: what
// is written there need not be made (false where it is not told apart).
bool is_null(Handle h);

// Blanks the console display in the colours it started with and puts the
// cursor at its top-left corner, without writing to standard output.
// Without a console it does nothing. False when the console is there but
// not the program's to clear now (a job in the background on a POSIX
// terminal): it is left as it is, and the clear is still owed. A clear but
// the run's last may find the display where one less than a frame before
// found it, unless the program wrote to it since (a Windows console's
// window scrolled by another meanwhile is found anew at the next).
bool clear_screen(bool last);

// Milliseconds on a clock that never goes back, from any start; it wraps.
uint32_t clock_ms();

// Screens closer together than this are one to the eye.
constexpr uint32_t frame_ms = 33;

// Whether the program has been stopped and continued since the last call
// (a job stopped with Ctrl-Z, then brought back): others may have drawn on
// the display meanwhile.
bool continued();

const char* reason(Error e);

// Threads, where the platform has them. start_thread runs fn(arg) in a
// thread of its own, named t, and returns false if none can be had; each
// thread started is joined once: join(t) returns when fn has returned and
// the thread has ended. The threads share one lock. wait(on), with the
// lock held, releases it until a wake(on) with the same address (or
// spuriously) and takes it again; the address names what is waited for,
// so that a wake-up reaches only those waiting for it. wake(on) is called
// with the lock held.
// processors() is how many processors the program may run on (1 where
// that is not known), counted once; it is asked, as threads are started,
// by the main thread only, as is running(): the threads running, the main
// one too.
using Thread = uintptr_t;
unsigned processors();
unsigned running();
bool start_thread(void (*fn)(void*), void* arg, Thread& t);
void join(Thread t);
void lock();
void unlock();
void wait(const void* on);
void wake(const void* on);

}  // namespace plat
