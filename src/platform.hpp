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
constexpr size_t in_block = 1024 * 1024;
constexpr size_t out_block = 512 * 1024;
constexpr size_t std_block = 256 * 1024;
#endif

// Work in the background. A lane runs one job at a time, in a thread of
// its own where the platform can: run_begin starts job(arg) there and
// returns at once, and run_end(lane) waits for it and returns its result.
// Without threads (background is false, or where no thread can be had)
// run_begin runs the job at once and returns its result, and run_end
// returns 0.
#if defined(TAGSNIP_DOS)
constexpr bool background = false;
#else
constexpr bool background = true;
#endif
constexpr int lanes = 4;
using Job = Error (*)(void* arg);
Error run_begin(int lane, Job job, void* arg);
Error run_end(int lane);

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

// Writes all n bytes, or fails.
Error write(Handle h, const void* buf, size_t n);

Error close(Handle h);

// Whether h is a regular file, whose reads never wait for input to come.
bool is_file(Handle h);

// Whether output to h is shown on a display (a terminal or another
// character device), so that it must go out at once.
bool is_display(Handle h);

// Blanks the console display and puts the cursor at its top-left corner,
// without writing to standard output.
void clear_screen();

const char* reason(Error e);

}  // namespace plat
