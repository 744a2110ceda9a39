// The platform interface over fake::World.
#include "world.hpp"

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace fake {

namespace {

// What the fake platform keeps: files and links by name, the faults to raise, and the counts and
// logs of what the calls did. The plat functions below act on it instead of on a real system, and
// their handles refer to it by file name.
World the_world;
// Guards the world: the writers' threads call in too.
std::recursive_mutex world_lock;

// An open handle keeps a name, not a pointer, so each call looks up the file's present contents.
// Changing a link after the open does not move the handle to another file.
struct Open {
    std::string name;  // of the file in the_world.files, resolved at open
    size_t pos = 0;
    bool write = false;
    bool look = false;  // a look's handle: nothing but identify() and close()
};
std::map<plat::Handle, Open> handles;
// Handles that close() has retired, so that a read through one can be told from a read through a
// handle that was never given out.
std::vector<plat::Handle> closed;
// Starts above the two standard handles and only counts up, even across reset(), so a number in
// closed is not given out again.
plat::Handle next_handle = 10;

// The file a name names now.
std::string resolve(const std::string& name)
{
    // One step only: a link to a link yields the second name, not that link's target.
    auto it = the_world.links.find(name);
    return it == the_world.links.end() ? name : it->second;
}

void opened(const std::string& name)
{
    if (the_world.after_open)
        the_world.after_open(name);
}

constexpr plat::Handle out_h = 1, err_h = 2;

// A random while, before a read at an offset or a write: the threads'
// calls then complete in any order.
void jitter()
{
    if (the_world.jitter_us == 0)  // set before the run: read without the lock
        return;
    // One generator for each thread, seeded from its id, so the threads share no generator state
    // and need no lock here.
    static thread_local std::minstd_rand rng(
        static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())));
    // The wait is from 0 to jitter_us - 1 microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % the_world.jitter_us));
}

// The error of the fault that hits this call, if any (and its partial).
plat::Error fault(Op op, const std::string& name, size_t* partial = nullptr)
{
    int n = ++the_world.calls[{op, name}];
    // The first fault in the list that matches decides; later ones for the same call are not
    // looked at.
    for (const Fault& f : the_world.faults) {
        if (f.op == op && f.name == name && (f.nth == n || (f.persistent && n > f.nth))) {
            ++the_world.fired;
            if (partial)
                *partial = f.partial;
            return f.error;
        }
    }
    return 0;
}

std::string name_of(plat::Handle h)
{
    if (h == out_h)
        return kStdout;
    if (h == err_h)
        return kStderr;
    auto it = handles.find(h);
    return it == handles.end() ? std::string() : it->second.name;
}

// Where a write to h goes.
std::string* sink(plat::Handle h)
{
    // Indexing makes the redirect's file if it does not exist yet. Where both streams name one
    // file, their writes append to the same string in the order they come.
    if (h == out_h)
        return the_world.out_file.empty() ? &the_world.out : &the_world.files[the_world.out_file].data;
    if (h == err_h)
        return the_world.err_file.empty() ? &the_world.err : &the_world.files[the_world.err_file].data;
    auto it = handles.find(h);
    // Handles from open_input() and look() have write unset, so they end here as unknown ones do.
    if (it == handles.end() || !it->second.write)
        return nullptr;
    return &the_world.files[it->second.name].data;
}

}  // namespace

World& world()
{
    return the_world;
}

// Open handles are dropped, but the_threads and next_handle stay as they are: thread and handle
// numbers from before are not handed out anew.
void reset()
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    the_world = World();
    handles.clear();
    closed.clear();
}

}  // namespace fake

namespace plat {

using namespace fake;

namespace {
constexpr Error kNoEntry = 2, kTooBig = 7, kAccess = 13, kIsDir = 21, kBadHandle = 9;
}

Error start(int&, char**&)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    return fault(Op::start, "");
}

Handle std_out()
{
    return out_h;
}

Handle std_err()
{
    return err_h;
}

Error open_input(const char* name, Handle& h)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    if (Error e = fault(Op::open, name))
        return e;
    auto it = the_world.files.find(resolve(name));
    if (it == the_world.files.end())
        return kNoEntry;
    if (it->second.directory)
        return kIsDir;
    h = next_handle++;
    handles[h] = Open{it->first, 0, false};
    ++the_world.open_handles;
    // The hook runs with the handle already bound to its file, and under world_lock. As that lock
    // is recursive, the hook may call back into the platform from this thread.
    opened(name);
    return 0;
}

// Returning 0 with h left at no_handle means there was nothing to look at, which is not an error.
// A handle given out counts in open_handles and has to be closed like the others.
Error look(const char* name, Handle& h)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    h = plat::no_handle;
    if (Error e = fault(Op::look, name))
        return e;
    std::string file = resolve(name);
    if (!the_world.looks || the_world.files.count(file) == 0)
        return 0;
    h = next_handle++;
    handles[h] = Open{file, 0, false, true};
    ++the_world.open_handles;
    ++the_world.looked;
    if (the_world.after_look)
        the_world.after_look(name);
    return 0;
}

Error open_output(const char* name, Handle& h, bool& created)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    if (Error e = fault(Op::open, name))
        return e;
    std::string file = resolve(name);
    auto it = the_world.files.find(file);
    if (it != the_world.files.end() && it->second.directory)
        return kIsDir;
    if (it != the_world.files.end() && it->second.read_only)
        return kAccess;
    // Taken before the next line, which makes the entry. A file already there keeps its contents,
    // as emptying it is left to truncate().
    created = it == the_world.files.end();
    the_world.files[file];
    h = next_handle++;
    handles[h] = Open{file, 0, true};
    ++the_world.open_handles;
    opened(name);
    return 0;
}

Error truncate(Handle h)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    if (Error e = fault(Op::truncate, name_of(h)))
        return e;
    if (std::string* s = sink(h))
        s->clear();
    return 0;
}

Error discard(Handle h, const char* name)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    // Only while name still names the file made.
    std::string file = name_of(h);
    // Settled before close(), which forgets the handle and with it the file's name. If close()
    // reports an error, the file stays although the handle is gone.
    bool same = resolve(name) == file;
    if (Error e = close(h))
        return e;
    if (same)
        the_world.files.erase(file);
    return same ? 0 : kNoEntry;
}

namespace {

// The file a handle writes to or reads: a standard stream's own (empty:
// a terminal or pipe of its own), or an open file's.
std::string file_of(Handle h)
{
    std::string n = name_of(h);
    if (n == kStdout)
        return the_world.out_file;
    if (n == kStderr)
        return the_world.err_file;
    return n;
}

}  // namespace

Error identify(Handle h, tagsnip::Identity& id)
{
    using tagsnip::Identity;
    std::lock_guard<std::recursive_mutex> g(world_lock);
    if (Error e = fault(Op::identify, name_of(h)))
        return e;
    std::string f = file_of(h);
    id = Identity();
    // An identity set for the file wins outright; the values below are made up only where there is
    // none.
    auto it = the_world.identities.find(f);
    if (it != the_world.identities.end()) {
        id = it->second;
        return 0;
    }
    id.kind = f.empty() ? Identity::device : the_world.regular ? Identity::storage : Identity::pipe;
    id.volume = 1;
    // Two handles on one file hash the same name and so get the same id. A stream without a file
    // takes its id from the handle: 1 gives 4294967296 and 2 gives 8589934592, which keeps the two
    // apart.
    id.id[0] = f.empty() ? static_cast<uint64_t>(h) << 32 : std::hash<std::string>()(f);
    id.size = f.empty() ? 0 : the_world.files[f].data.size();
    return 0;
}

Error beneath(Handle h, tagsnip::Identity* under, unsigned cap, unsigned& n)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    n = 0;
    if (Error e = fault(Op::beneath, name_of(h)))
        return e;
    for (const tagsnip::Identity& id : the_world.beneath[file_of(h)]) {
        // Checked before storing, so a list of exactly cap entries succeeds. A longer one returns
        // kTooBig with the first cap entries filled in and n equal to cap.
        if (n == cap)
            return kTooBig;
        under[n++] = id;
    }
    return 0;
}

Error close_std_out()
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    return fault(Op::close, kStdout);
}

namespace {

// A read of the open file h from at, or from its position where at is
// null (the position then moves past what was read).
Error read_open(Handle h, void* buf, size_t n, const uint64_t* at, size_t& got)
{
    got = 0;
    auto it = handles.find(h);
    if (it == handles.end() || it->second.write) {
        for (Handle c : closed)
            the_world.reads_after_close += c == h;
        return kBadHandle;
    }
    if (at != nullptr)
        ++the_world.reads_at;
    const std::string& data = the_world.files[it->second.name].data;
    // Raised before anything is copied, so a failed read leaves got at 0 and the position where it
    // was.
    if (Error e = fault(Op::read, it->second.name)) {
        if (at != nullptr && *at > data.size())
            ++the_world.fired_past_end;
        uint64_t where = at != nullptr ? *at : it->second.pos;
        // Keeps the lowest offset at which a read failed, whatever order the threads' reads arrive
        // in.
        if (where < the_world.failed_read_at)
            the_world.failed_read_at = where;
        return e;
    }
    uint64_t from = at != nullptr ? *at : it->second.pos;
    // Without this, an offset past the end would make the unsigned subtraction below wrap to a
    // huge count.
    if (from > data.size())
        from = data.size();
    size_t left = data.size() - from;
    got = n < left ? n : left;
    // Forces short reads; 0 means no limit. With 10 bytes of data, position 4, n 8 and max_read 4,
    // 6 bytes are left, got is cut to 4, and the position moves to 8.
    if (the_world.max_read != 0 && got > the_world.max_read)
        got = the_world.max_read;
    data.copy(static_cast<char*>(buf), got, from);
    if (at == nullptr)
        it->second.pos += got;
    return 0;
}

}  // namespace

Error read(Handle h, void* buf, size_t n, size_t& got)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    return read_open(h, buf, n, nullptr, got);
}

Error read_at(Handle h, void* buf, size_t n, uint64_t at, size_t& got)
{
    // Slept before the lock is taken; sleeping under it would hold up the other threads and leave
    // their order unmixed.
    jitter();
    std::lock_guard<std::recursive_mutex> g(world_lock);
    return read_open(h, buf, n, &at, got);
}

namespace {

// One write of chunk to h.
Error write_chunk(Handle h, const std::string& chunk)
{
    jitter();
    std::lock_guard<std::recursive_mutex> g(world_lock);
    std::string* s = sink(h);
    if (s == nullptr)
        return kBadHandle;
    size_t partial = 0;
    std::string name = name_of(h);
    if (Error e = fault(Op::write, name, &partial)) {
        // A failing write may still leave its first partial bytes behind, at most the whole chunk.
        // They reach the sink but not the records of writes below.
        s->append(chunk, 0, partial);
        return e;
    }
    s->append(chunk);
    the_world.write_sizes[name].push_back(chunk.size());
    auto f = the_world.files.find(name);
    // Counts writes to a file that still holds room from a failed reserve(). After trim() sets
    // reserved to 0, writes no longer count.
    if (f != the_world.files.end() && f->second.reserve_failed && f->second.reserved != 0)
        ++the_world.writes_beside_failed_room;
    if (h == out_h)
        the_world.out_writes.push_back(chunk);
    if (h == err_h)
        the_world.err_writes.push_back(chunk);
    if (h == out_h && the_world.out_display)
        the_world.display += chunk;
    return 0;
}

}  // namespace

Error write(Handle h, const void* buf, size_t n)
{
    return write_chunk(h, std::string(static_cast<const char*>(buf), n));
}

// The parts are joined first so that they count as one write: "ab" and "cde" meet one fault check
// and are recorded as a single size of 5.
Error write(Handle h, const Bytes* parts, unsigned count)
{
    std::string chunk;
    for (unsigned i = 0; i < count; ++i)
        chunk.append(static_cast<const char*>(parts[i].p), parts[i].n);
    return write_chunk(h, chunk);
}

// The handle is gone even when a fault is returned, so closing it again gives kBadHandle. The
// standard handles are not in the map and give that too.
Error close(Handle h)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    auto it = handles.find(h);
    if (it == handles.end())
        return kBadHandle;
    std::string name = it->second.name;
    bool look = it->second.look;
    handles.erase(it);
    closed.push_back(h);
    --the_world.open_handles;
    // A look's close neither fails by a fault nor adds to the count of closes, so an nth close
    // counts only real opens of the file.
    return look ? 0 : fault(Op::close, name);
}

// Room is only a high-water mark, at + n, and the file's data does not change. A smaller request
// later does not lower it.
bool reserve(Handle h, uint64_t at, uint64_t n)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    auto it = handles.find(h);
    if (it == handles.end() || !it->second.write)
        return false;
    if (!the_world.regular) {  // asked of a pipe: counted, and refused
        ++the_world.calls[{Op::reserve, it->second.name}];
        return false;
    }
    File& f = the_world.files[it->second.name];
    if (fault(Op::reserve, it->second.name) != 0) {
        // As a file system short of room may: part of it taken.
        if (at + n / 2 > f.reserved)
            f.reserved = static_cast<size_t>(at + n / 2);
        f.reserve_failed = true;
        return false;
    }
    if (at + n > f.reserved)
        f.reserved = static_cast<size_t>(at + n);
    return true;
}

void trim(Handle h)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    auto it = handles.find(h);
    if (it != handles.end() && it->second.write)
        the_world.files[it->second.name].reserved = 0;
}

bool ready(Handle h)
{
    // Bytes are there, or the end (a pipe kept full), where the test says.
    std::lock_guard<std::recursive_mutex> g(world_lock);
    // count() comes first because indexing an unknown handle would add it to the map.
    return the_world.ready && handles.count(h) != 0 && !handles[h].write;
}

bool is_file(Handle h)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    if (h == out_h)
        return !the_world.out_file.empty();
    if (h == err_h)
        return !the_world.err_file.empty();
    return handles.count(h) != 0 && the_world.regular;
}

bool is_display(Handle h)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    return h == out_h && the_world.out_display;
}

bool is_null(Handle h)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    return h == out_h && the_world.out_null;
}

bool clear_screen(bool last)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    // Counted before the refusal below, so a refused last clear is counted as well.
    the_world.last_clears += last;
    if (the_world.clears_refused != 0) {
        --the_world.clears_refused;
        return false;
    }
    // Marks the clear within the displayed text, so the order of clears and writes can be read
    // from one string.
    the_world.display += "<CLS>";
    return true;
}

// Time moves only by being asked: from 100 with a step of 5, the calls return 100, 105 and 110.
uint32_t clock_ms()
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    uint32_t now = the_world.clock;
    the_world.clock += the_world.clock_step;
    return now;
}

bool continued()
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    // Calls are numbered from 1, so a continued_at holding just 2 makes the second call alone
    // return true.
    return the_world.continued_at.count(++the_world.continued_asked) != 0;
}

// Each text is made once and kept, and adding to a map does not move its other entries, so the
// pointer stays good after the lock is released.
const char* reason(Error e)
{
    static std::map<Error, std::string> texts;
    std::lock_guard<std::recursive_mutex> g(world_lock);
    std::string& t = texts[e];
    if (t.empty())
        t = "Error " + std::to_string(e);
    return t.c_str();
}

namespace {
std::mutex the_lock;
// One wake-up for each address exactly, so that a wait and a wake that
// name different things never meet here (on the real platforms a few
// addresses may share one).
std::map<const void*, std::condition_variable_any> the_wakes;  // under the_lock
// Slots stay after a join, so a Thread number keeps its meaning while others start and end.
std::vector<std::thread> the_threads;  // by their Thread less 1, under world_lock
}  // namespace

unsigned processors()
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    return the_world.processors;
}

unsigned running()
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    // The 1 is the initial thread. A thread that has finished still counts until join() has
    // returned for it.
    return 1 + the_world.threads_started - the_world.threads_joined;
}

bool start_thread(void (*fn)(void*), void* arg, Thread& t)
{
    std::lock_guard<std::recursive_mutex> g(world_lock);
    if (!the_world.threads || fault(Op::thread, "") != 0)
        return false;
    // The new thread may begin at once, but its first call that takes world_lock waits until this
    // function has returned.
    the_threads.emplace_back(fn, arg);
    t = static_cast<Thread>(the_threads.size());  // from 1: 0 names none
    ++the_world.threads_started;
    return true;
}

void join(Thread t)
{
    std::thread th;
    {
        std::lock_guard<std::recursive_mutex> g(world_lock);
        if (t == 0 || t > the_threads.size() || !the_threads[t - 1].joinable())
            __builtin_trap();  // never started, or joined before
        // Moved out under the lock and joined outside it: the thread may need world_lock to
        // finish, and holding it here would deadlock. The move also leaves the slot unjoinable,
        // which is how a second join is caught.
        th = std::move(the_threads[t - 1]);
    }
    th.join();
    std::lock_guard<std::recursive_mutex> g(world_lock);
    ++the_world.threads_joined;
}

void lock()
{
    the_lock.lock();
}

void unlock()
{
    the_lock.unlock();
}

// The caller must hold the_lock; it is released during the wait and held again on return. A wait
// can end without a wake, so the caller has to test its condition again.
void wait(const void* on)
{
    the_wakes[on].wait(the_lock);
}

// To be called with the_lock held, as the lookup may add to the map. All waiters on this address
// are woken, and a wake that finds none is not remembered.
void wake(const void* on)
{
    the_wakes[on].notify_all();
}

}  // namespace plat
