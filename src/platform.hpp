// The narrow interface between the program and the system it runs on. One
// implementation file per platform provides it, chosen at build time.
#pragma once

#include <stddef.h>

namespace plat {

using Handle = int;
constexpr Handle std_out = 1;
constexpr Handle std_err = 2;

// Error numbers are the platform's own (errno on POSIX, DOS error codes on
// DOS); 0 means success. reason() gives the system's text for one.
using Error = int;

// Block sizes for the streams' buffers.
#if defined(TAGSNIP_DOS)
constexpr size_t in_block = 8 * 1024;
constexpr size_t out_block = 16 * 1024;
constexpr size_t std_block = 1024;
#else
constexpr size_t in_block = 256 * 1024;
constexpr size_t out_block = 512 * 1024;
constexpr size_t std_block = 256 * 1024;
#endif

// Whether transfers can go on in the background (write_begin below), so
// that a stream is worth a second buffer to fill meanwhile.
#if defined(TAGSNIP_DOS)
constexpr bool background = false;
#else
constexpr bool background = true;
#endif

// Called once, first thing in main: records what the program started with.
void start();

// Opens an existing file for reading.
Error open_input(const char* name, Handle& h);

// Whether out_name names the file open as h (opened by in_name).
bool same_file(Handle h, const char* in_name, const char* out_name);

// Creates name, or truncates it in place if it exists. A file that nobody
// may write is refused, never truncated.
Error create_output(const char* name, Handle& h);

// Reads up to n bytes; got is 0 at the end of the file.
Error read(Handle h, void* buf, size_t n, size_t& got);

// Starts the same read in the background, where the platform can and the
// file is worth it; false if not (nothing was done). buf must stay
// untouched until read_end(h), which waits for the read and returns it.
bool read_begin(Handle h, void* buf, size_t n);
Error read_end(Handle h, size_t& got);

// Writes all n bytes, or fails.
Error write(Handle h, const void* buf, size_t n);

// The same write, started in the background where the platform can, else
// done at once (and its result returned). buf must stay untouched until
// write_end(h), which waits for the write and returns its result. One
// write at a time per handle.
Error write_begin(Handle h, const void* buf, size_t n);
Error write_end(Handle h);

// Closes h, which has no transfer under way.
Error close(Handle h);

// Whether output to h is shown on a display (a terminal or another
// character device), so that it must go out at once.
bool is_display(Handle h);

// Blanks the console display and puts the cursor at its top-left corner,
// without writing to standard output.
void clear_screen();

const char* reason(Error e);

}  // namespace plat
