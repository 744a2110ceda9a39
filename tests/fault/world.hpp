// A platform for tests: files in memory, the standard streams and the
// display captured, and faults injected on purpose: the N-th open, read,
// write, close, truncate, look, identity query or query of what holds a
// file fails with a given
// error, or every one from the N-th on (a disk that stays full; a failing
// write may first write part of its bytes), the N-th thread start is
// refused, or the N-th room set aside ahead; reads come short, reads at an
// offset and writes take a random while (the pipeline's blocks and the
// writers' writes then complete in any order), files can be made to look
// like pipes, a name can be made to name another file once opened, and
// the clock and the program's stops are the test's to set.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform.hpp"

namespace fake {

// look: a look at an output's file before it is opened for writing;
// identify: an identity query on a handle of that name; beneath: the
// query of what holds its file system; thread: a thread start (its name
// is ""); reserve: room set aside ahead of the writes.
enum class Op { start, open, read, write, close, truncate, look, identify, beneath, thread, reserve };

// The standard streams' names in faults and in files_written.
constexpr const char* kStdout = "<stdout>";
constexpr const char* kStderr = "<stderr>";

struct Fault {
    Op op;
    std::string name;  // the file (or kStdout, kStderr) it hits
    int nth;           // the n-th such call on it, from 1
    plat::Error error;
    size_t partial = 0;  // a failing write writes this many bytes first
    bool persistent = false;  // every such call from the n-th on fails
};

struct File {
    std::string data;
    bool read_only = false;
    bool directory = false;
    size_t reserved = 0;  // set aside by reserve(), up to this offset, until trimmed
    bool reserve_failed = false;  // a reserve of it failed, taking some room
};

struct World {
    std::map<std::string, File> files;  // by the name each was made as
    // Names that name another file of files (a link, or a name swapped).
    std::map<std::string, std::string> links;
    // Called after each open of a name, or each look that found its file,
    // with the name.
    std::function<void(const std::string&)> after_open, after_look;
    bool regular = true;  // whether files are regular files (else pipes)
    unsigned jitter_us = 0;  // each read at an offset and each write takes up to this long
    std::string out, err;  // what standard output and error received
    std::vector<std::string> out_writes, err_writes;  // each write
    std::map<std::string, std::vector<size_t>> write_sizes;  // each write's bytes, by file name
    std::string display;  // what the console shows, "<CLS>" for a clear
    bool out_display = false;  // standard output is the console
    bool out_null = false;     // standard output is the null device
    int clears_refused = 0;  // the first clears find the console not the program's
    int last_clears = 0;      // clears asked for as the run's last
    uint32_t clock = 0;       // the clock's milliseconds
    uint32_t clock_step = 0;  // how far it goes on at each look
    std::set<int> continued_at;  // the questions (from 1) answered "continued since"
    int continued_asked = 0;
    std::string out_file;  // standard output is this file, if not empty
    std::string err_file;  // standard error is this file, if not empty
    bool threads = true;  // start_thread can start a thread
    unsigned processors = 4;  // what processors() says
    size_t max_read = 0;  // reads give at most this many bytes (0: any)
    bool ready = true;    // a read of a file not regular would not wait (more is there)
    // What the system says of a file, where a test says it (else: a file
    // of its own on one volume, or a pipe where files are not regular).
    std::map<std::string, tagsnip::Identity> identities;
    // What holds a file's file system, where a test says it (else nothing).
    std::map<std::string, std::vector<tagsnip::Identity>> beneath;
    bool looks = true;  // an existing output is looked at before it is opened
    int looked = 0;     // looks that gave a handle
    std::vector<Fault> faults;
    std::map<std::pair<Op, std::string>, int> calls;
    int fired = 0;  // faults that fired
    // Of them, on reads at an offset past the file's end: a filter's
    // guess at a block that the file turns out not to have.
    int fired_past_end = 0;
    // The lowest offset of the input that a failed read was to read from.
    uint64_t failed_read_at = ~uint64_t{0};
    int threads_started = 0;
    int threads_joined = 0;
    int reads_at = 0;  // reads at an offset: the pipeline's
    int open_handles = 0;
    int reads_after_close = 0;  // reads of a handle already closed
    // Writes to a file while room that a failed reserve took is still held.
    int writes_beside_failed_room = 0;
};

// The world the next run sees; reset() gives a new one.
World& world();
void reset();

}  // namespace fake
