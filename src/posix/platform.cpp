// The platform interface on Linux (the POSIX build's system: it asks
// statx, /proc and /sys, and Linux's own calls).
#include "../platform.hpp"

#if !defined(__linux__)
#error "the POSIX platform file is written for Linux"
#endif

#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#include <sys/vfs.h>

#include <dirent.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <stdio.h>
#include <sys/sysmacros.h>

#include <curses.h>
#include <term.h>
#undef clear_screen  // a terminfo capability macro, and our own name

namespace plat {

namespace {

constexpr char null_device[] = "/dev/null";

// Retries a call that a signal interrupted.
template <class Call>
auto again(Call call)
{
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

int open_file(const char* name, int flags, mode_t mode = 0)
{
    return again([&] { return ::open(name, flags | O_NOCTTY | O_CLOEXEC, mode); });
}

volatile sig_atomic_t was_continued = 0;

void on_continue(int)
{
    was_continued = 1;
}

}  // namespace

Error start(int&, char**&)
{
    // A closed standard descriptor gets the null device, opened so that
    // its use fails: no file of the program can take its place.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int got = ::open(null_device, fd == 0 ? O_WRONLY : O_RDONLY);
        if (got != fd) {
            Error e = got < 0 ? errno : EBADF;
            if (got >= 0)
                ::close(got);
            return e;
        }
    }
    // A closed pipe on standard output must not kill the run before the
    // output file is finished, nor a file-size limit any write: both are
    // reported as errors instead.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction cont = {};
    cont.sa_handler = on_continue;
    cont.sa_flags = SA_RESTART;
    sigemptyset(&cont.sa_mask);
    sigaction(SIGCONT, &cont, nullptr);
    return 0;
}

Handle std_out()
{
    return 1;
}

Handle std_err()
{
    return 2;
}

Error open_input(const char* name, Handle& h)
{
    int fd = open_file(name, O_RDONLY);
    if (fd < 0)
        return errno;
    struct stat st;
    Error e = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (e != 0) {
        ::close(fd);
        return e;
    }
#if defined(POSIX_FADV_SEQUENTIAL)
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    h = fd;
    return 0;
}

namespace {

using tagsnip::Identity;

// File systems that show only files of their own: on them another device
// is another file. Any other may show a file of another file system (an
// overlay, a file system in user space, a network one, one not known).
constexpr uint32_t kOwnFileSystems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0x4D44,      // vfat, msdos
    0x2011BAB0,  // exfat
    0x7366746E,  // ntfs3
    0xF2F52010,  // f2fs
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0x482B,      // hfsplus
    0x9660,      // iso9660
    0x15013346,  // udf
    0x73717368,  // squashfs
    0xE0F5E1E2,  // erofs
    0xCA451A4E,  // bcachefs
    0x2FC12FC1,  // zfs
    0x3434,      // nilfs2
    0x9FA0,      // proc
    0x62656572,  // sysfs
    0x1CD1,      // devpts
    0x63677270,  // cgroup2
    0x958458F6,  // hugetlbfs
};
constexpr uint32_t kFuse = 0x65735546;     // fuse and fuseblk alike
constexpr uint32_t kOverlay = 0x794C7630;

// How far the file system that fd is on tells its files from another's.
// dev is the file's device.
Error reach_of(int fd, dev_t dev, Identity& id)
{
    id.reach = Identity::layered;
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return errno;
    // f_type is a word of the system's size; the numbers are 32 bits.
    uint32_t type = static_cast<uint32_t>(fs.f_type);
    for (uint32_t own : kOwnFileSystems)
        if (type == own)
            id.reach = Identity::own;
    // A file system in user space over a disk of its own (fuseblk, as
    // ntfs-3g mounts) has that disk's number: it shows its own files. An
    // overlay numbers each file it shows once under each device it gives.
    if (type == kFuse && major(dev) != 0)
        id.reach = Identity::own;
    if (type == kOverlay)
        id.reach = Identity::numbered;
    return 0;
}

Identity::Kind kind_of(mode_t mode)
{
    if (S_ISREG(mode) || S_ISBLK(mode))
        return Identity::storage;
    if (S_ISFIFO(mode))
        return Identity::pipe;
    return Identity::device;
}

uint64_t volume_of(unsigned maj, unsigned min)
{
    return (uint64_t{maj} << 32 | min) + 1;
}

// A disk is the same through any of its nodes: by its number.
void disk_record(unsigned maj, unsigned min, Identity& id)
{
    id.volume = 1;
    id.id[0] = uint64_t{maj} << 32 | min;
    id.id[1] = 1;
}

}  // namespace

Error identify(Handle h, Identity& id)
{
    int fd = static_cast<int>(h);
    id = Identity();
    // Past any cache of attributes: a file system in user space, or a
    // network one, may hold an old size.
    struct statx st;
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &st) != 0)
        return errno;
    id.volume = volume_of(st.stx_dev_major, st.stx_dev_minor);
    id.id[0] = st.stx_ino;
    id.size = st.stx_size;
    id.links = st.stx_nlink;
    id.written = int64_t{st.stx_mtime.tv_sec} * 1000000000 + st.stx_mtime.tv_nsec;
    id.changed = int64_t{st.stx_ctime.tv_sec} * 1000000000 + st.stx_ctime.tv_nsec;
    id.written_second = st.stx_mtime.tv_sec;
    id.kind = kind_of(st.stx_mode);
    if (S_ISBLK(st.stx_mode) || S_ISCHR(st.stx_mode)) {
        disk_record(st.stx_rdev_major, st.stx_rdev_minor, id);
        return 0;
    }
    return id.kind == Identity::storage
               ? reach_of(fd, makedev(st.stx_dev_major, st.stx_dev_minor), id)
               : 0;
}

Error look(const char* name, Handle& h)
{
    // O_PATH opens nothing of the file itself: no layer copies it up, no
    // FIFO waits, no device is opened.
    h = no_handle;
    int fd = open_file(name, O_PATH);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    h = fd;
    return 0;
}

namespace {

// The files that hold a file system or a disk, gathered from the kernel's
// account of its disks and from the mount table, followed down through
// what each mount is made from: a disk, an image file, a folder (bindfs),
// an overlay's layers. A name of another mount namespace, or none at all
// (a network share), is not followed: it names nothing this run can.
class Holders {
public:
    Holders(Identity* under, unsigned cap) : under_(under), cap_(cap) {}
    unsigned count() const { return n_; }

    // What holds the file system that fd's file or folder is on, or the
    // disk that fd is.
    Error of_file(int fd, int depth)
    {
        if (depth > kDepth)
            return ELOOP;
        struct statx st;
        if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0)
            return errno;
        if (S_ISBLK(st.stx_mode))
            return of_disk(st.stx_rdev_major, st.stx_rdev_minor, depth);
        if (!S_ISREG(st.stx_mode) && !S_ISDIR(st.stx_mode))
            return 0;
        // A file system on a disk has the disk's number: it is on that disk,
        // and on what holds the disk.
        Error e = of_disk(st.stx_dev_major, st.stx_dev_minor, depth);
        if (e != ENOENT)
            return e;
        // Else its mount tells, or, where that is not told (an emulator's statx), the
        // first of its device, or the one whose folder holds it.
        uint64_t id = (st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0;
        Mount m;
        if ((e = mount_of(fd, id, st.stx_dev_major, st.stx_dev_minor, m)) != 0)
            return e;
        if (strcmp(m.type, "overlay") == 0)
            return of_layers(m.options, depth);
        return of_name(m.source, depth);
    }

private:
    static constexpr int kDepth = 8;
    static constexpr size_t kName = 4096;

    struct Mount {
        char source[kName];
        char type[64];
        char options[4 * kName];  // the super block's, still escaped
    };

    bool has(const Identity& id) const
    {
        for (unsigned i = 0; i < n_; ++i)
            if (under_[i].volume == id.volume && under_[i].id[0] == id.id[0] && under_[i].id[1] == id.id[1])
                return true;
        return false;
    }

    Error add(const Identity& id)
    {
        if (has(id))
            return 0;
        if (n_ == cap_)
            return E2BIG;
        under_[n_++] = id;
        return 0;
    }

    // What a mount's source, or an overlay's layer, names: a disk, an
    // image file and what holds it, or a folder and what holds it.
    Error of_name(const char* name, int depth)
    {
        if (name[0] != '/')
            return 0;  // tmpfs, overlay, host:/folder
        int fd = open_file(name, O_PATH);
        if (fd < 0)
            return errno == ENOENT || errno == ENOTDIR || errno == EACCES ? 0 : errno;
        struct stat st;
        Error e = fstat(fd, &st) != 0 ? errno : 0;
        if (e == 0 && S_ISREG(st.st_mode)) {
            Identity file;
            e = identify(fd, file);
            if (e == 0)
                e = add(file);
        }
        if (e == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode)))
            e = of_file(fd, depth + 1);
        ::close(fd);
        return e;
    }

    // An overlay's layers, from its options: lowerdir=A:B, lowerdir+=A,
    // datadir+=A, upperdir=A (a ',' in a name shown as \054, a ':' as \:).
    Error of_layers(const char* options, int depth)
    {
        for (const char* o = options; *o != '\0';) {
            const char* end = strchr(o, ',');
            size_t n = end != nullptr ? static_cast<size_t>(end - o) : strlen(o);
            bool list = strncmp(o, "lowerdir=", 9) == 0;
            size_t key = list ? 9
                         : strncmp(o, "upperdir=", 9) == 0 ? 9
                         : strncmp(o, "lowerdir+=", 10) == 0 || strncmp(o, "datadir+=", 9) == 0
                             ? static_cast<size_t>(strchr(o, '=') - o + 1)
                             : 0;
            if (key != 0 && key <= n) {
                char value[kName];
                if (Error e = unescape(o + key, n - key, value, sizeof value))
                    return e;
                // A list's names apart at each ':' that is not "\:".
                char* w = value;
                for (char* r = value;; ++r) {
                    if (list && *r == '\\' && r[1] == ':') {
                        *w++ = ':';
                        ++r;
                        continue;
                    }
                    if (*r == '\0' || (list && *r == ':')) {
                        bool last = *r == '\0';
                        *w = '\0';
                        if (Error e = of_name(value, depth))
                            return e;
                        if (last)
                            break;
                        w = value;
                        continue;
                    }
                    *w++ = *r;
                }
            }
            o += n;
            if (*o == ',')
                ++o;
        }
        return 0;
    }

    // The disk maj:min, the whole disk of a partition, the disks it is
    // made of (device mapper, md) and a loop device's backing file: ENOENT
    // where the kernel knows no such disk, and nothing added.
    Error of_disk(unsigned maj, unsigned min, int depth)
    {
        if (depth > kDepth)
            return ELOOP;
        char dir[64];
        snprintf(dir, sizeof dir, "/sys/dev/block/%u:%u", maj, min);
        int d = open_file(dir, O_RDONLY | O_DIRECTORY);
        if (d < 0)
            return errno;
        Identity disk;
        disk.kind = Identity::storage;
        disk_record(maj, min, disk);
        bool known = has(disk);
        Error e = known ? 0 : add(disk);
        if (e == 0 && !known)
            e = of_disk_dir(d, depth);
        ::close(d);
        return e;
    }

    Error of_disk_dir(int d, int depth)
    {
        char text[kName];
        unsigned maj, min;
        if (faccessat(d, "partition", F_OK, 0) == 0) {
            if (Error e = read_text(d, "../dev", text, sizeof text))
                return e;
            if (sscanf(text, "%u:%u", &maj, &min) != 2)
                return EINVAL;
            if (Error e = of_disk(maj, min, depth + 1))
                return e;
        }
        Error e = read_text(d, "loop/backing_file", text, sizeof text);
        if (e == 0)
            e = of_backing(d, text, depth);
        else if (e == ENOENT)
            e = 0;
        if (e != 0)
            return e;
        int s = openat(d, "slaves", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (s < 0)
            return errno == ENOENT ? 0 : errno;
        DIR* list = fdopendir(s);
        if (list == nullptr) {
            ::close(s);
            return errno;
        }
        while (struct dirent* entry = e == 0 ? readdir(list) : nullptr) {
            if (entry->d_name[0] == '.')
                continue;
            char dev[300];
            snprintf(dev, sizeof dev, "slaves/%s/dev", entry->d_name);
            e = read_text(d, dev, text, sizeof text);
            if (e == 0)
                e = sscanf(text, "%u:%u", &maj, &min) == 2 ? of_disk(maj, min, depth + 1) : EINVAL;
        }
        closedir(list);
        return e;
    }

    // A loop device's backing file, by the name the kernel gives it, or,
    // where that names nothing here (deleted, or of another mount
    // namespace), by the device and number the loop device holds.
    Error of_backing(int d, const char* name, int depth)
    {
        int fd = open_file(name, O_PATH);
        if (fd >= 0) {
            Identity backing;
            Error e = identify(fd, backing);
            if (e == 0)
                e = add(backing);
            if (e == 0)
                e = of_file(fd, depth + 1);
            ::close(fd);
            return e;
        }
        char dev[64], disk[kName + 8];
        if (Error e = read_text(d, "dev", dev, sizeof dev))
            return e;
        unsigned maj, min;
        if (sscanf(dev, "%u:%u", &maj, &min) != 2)
            return EINVAL;
        // The loop device's node, wherever /dev shows it: by its number, or
        // by its own name (loop0), the last of the link /sys/dev/block/M:m.
        snprintf(disk, sizeof disk, "/dev/block/%u:%u", maj, min);
        int loop = open_file(disk, O_RDONLY);
        if (loop < 0) {
            char link[64], to[kName];
            snprintf(link, sizeof link, "/sys/dev/block/%u:%u", maj, min);
            ssize_t n = readlink(link, to, sizeof to - 1);
            if (n > 0) {
                to[n] = '\0';
                const char* base = strrchr(to, '/');
                snprintf(disk, sizeof disk, "/dev/%s", base != nullptr ? base + 1 : to);
                loop = open_file(disk, O_RDONLY);
            }
        }
        if (loop < 0)
            return ENOENT;
        struct loop_info64 info;
        Error e = ioctl(loop, LOOP_GET_STATUS64, &info) != 0 ? errno : 0;
        ::close(loop);
        if (e != 0)
            return e;
        Identity backing;
        backing.kind = Identity::storage;
        backing.volume = volume_of(major(info.lo_device), minor(info.lo_device));
        backing.id[0] = info.lo_inode;
        return add(backing);
    }

    // The first line of a small file, without its newline.
    static Error read_text(int dir, const char* name, char* text, size_t cap)
    {
        int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        ssize_t got = again([&] { return ::read(fd, text, cap - 1); });
        Error e = got < 0 ? errno : 0;
        ::close(fd);
        if (e != 0)
            return e;
        text[got] = '\0';
        text[strcspn(text, "\n")] = '\0';
        return 0;
    }

    // The mount with that id, as the mount table gives it; where none has
    // it, the first of device maj:min; where none is of that device (a
    // btrfs subvolume's own number), the deepest whose folder holds fd's.
    static Error mount_of(int fd, uint64_t id, unsigned maj, unsigned min, Mount& m)
    {
        FILE* table = fopen("/proc/self/mountinfo", "re");
        if (table == nullptr)
            return errno;
        char* line = nullptr;
        size_t room = 0;
        Error e = ENOENT;
        // By id or device, in one pass that ends at the id.
        bool by_id = false;
        while (!by_id && getline(&line, &room, table) >= 0) {
            unsigned long long mount = 0;
            unsigned dev_maj = 0, dev_min = 0;
            if (sscanf(line, "%llu %*u %u:%u", &mount, &dev_maj, &dev_min) != 3)
                continue;
            by_id = id != 0 && mount == id;
            if (by_id || (e == ENOENT && dev_maj == maj && dev_min == min))
                e = parse_mount(line, m);
        }
        // By folder, in a second.
        char self[64], path[kName];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        ssize_t n = e == ENOENT ? readlink(self, path, sizeof path - 1) : -1;
        if (n > 0 && path[0] == '/') {
            path[n] = '\0';
            rewind(table);
            size_t deepest = 0;
            while (getline(&line, &room, table) >= 0) {
                int point = 0;
                if (sscanf(line, "%*u %*u %*u:%*u %*s %n", &point) != 0 || point == 0)
                    continue;
                const char* space = strchr(line + point, ' ');
                char folder[kName];
                if (space == nullptr ||
                    unescape(line + point, static_cast<size_t>(space - (line + point)), folder, sizeof folder) != 0)
                    continue;
                size_t f = strlen(folder);
                bool inside = strncmp(path, folder, f) == 0 && (f == 1 || path[f] == '/' || path[f] == '\0');
                if (inside && (f > deepest || e == ENOENT)) {
                    deepest = f;
                    e = parse_mount(line, m);
                }
            }
        }
        if (e == ENOENT && ferror(table))
            e = EIO;
        free(line);
        fclose(table);
        return e;
    }

    // After " - ": the type, the source, the super block's options.
    static Error parse_mount(const char* line, Mount& m)
    {
        const char* dash = strstr(line, " - ");
        if (dash == nullptr)
            return EINVAL;
        const char* type = dash + 3;
        const char* source = strchr(type, ' ');
        const char* options = source != nullptr ? strchr(source + 1, ' ') : nullptr;
        if (options == nullptr)
            return EINVAL;
        if (Error e = unescape(type, static_cast<size_t>(source - type), m.type, sizeof m.type))
            return e;
        if (Error e = unescape(source + 1, static_cast<size_t>(options - source - 1), m.source, sizeof m.source))
            return e;
        size_t n = strcspn(options + 1, " \n");
        if (n >= sizeof m.options)
            return ENAMETOOLONG;
        memcpy(m.options, options + 1, n);
        m.options[n] = '\0';
        return 0;
    }

    // n bytes of s with the mount table's octal escapes (\040) undone.
    static Error unescape(const char* s, size_t n, char* out, size_t cap)
    {
        size_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            char c = s[i];
            if (c == '\\' && i + 3 < n && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
                s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
                c = static_cast<char>((s[i + 1] - '0') << 6 | (s[i + 2] - '0') << 3 | (s[i + 3] - '0'));
                i += 3;
            }
            if (k + 1 >= cap)
                return ENAMETOOLONG;
            out[k++] = c;
        }
        out[k] = '\0';
        return 0;
    }

    Identity* under_;
    unsigned cap_;
    unsigned n_ = 0;
};

}  // namespace

Error beneath(Handle h, Identity* under, unsigned cap, unsigned& n)
{
    Holders holders(under, cap);
    Error e = holders.of_file(static_cast<int>(h), 0);
    n = holders.count();
    return e;
}

namespace {

// Whether the output open as fd is to be refused untouched: a regular
// file that nobody may write (and had, or has, something in it).
Error refused(int fd, bool existed)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 && (existed || st.st_size != 0))
        return EACCES;
    return 0;
}

}  // namespace

Error open_output(const char* name, Handle& h, bool& created)
{
    // An existing file is opened without O_TRUNC, so that it can be
    // refused untouched when nobody may write it (root could open it):
    // that is seen before it is opened for writing, which an overlay
    // would copy it up for, and again once it is. A disk is opened only
    // where nothing has it in use (mounted, or held by a loop device or a
    // device mapper): O_EXCL. A file made here is not checked: the umask
    // alone may make it read-only. Three opens at most: the existing file;
    // a new one; or, when the name appeared meanwhile or is a dangling
    // symbolic link, whatever it now names, created as the shell's ">"
    // would.
    created = false;
    int look = open_file(name, O_PATH);
    if (look >= 0) {
        Error e = refused(look, true);
        ::close(look);
        if (e != 0)
            return e;
    }
    bool existed = true;
    int fd = open_file(name, O_WRONLY | O_EXCL);
    if (fd < 0 && errno == ENOENT) {
        fd = open_file(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        existed = false;
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)  // made through a link: not known to be ours
            fd = open_file(name, O_WRONLY | O_CREAT, 0666);
    }
    if (fd < 0)
        return errno;
    // A file made here holds nothing to lose, whatever its mode; nor does
    // an empty one just made through a link. One made by a file system that
    // took the exclusive create for an open of a file it has is no new
    // file: it is told as any other.
    struct stat st;
    Error e = fstat(fd, &st) != 0 ? errno : 0;
    if (e == 0 && created && (st.st_size != 0 || st.st_nlink > 1))
        created = false;
    if (e == 0 && !created)
        e = refused(fd, existed);
    if (e != 0) {
        if (created)
            discard(fd, name);
        else
            ::close(fd);
        created = false;
        return e;
    }
    h = fd;
    return 0;
}

Error discard(Handle h, const char* name)
{
    // Only while name is still the file made: never another one put there.
    int fd = static_cast<int>(h);
    struct stat made, now;
    Error e = 0;
    if (fstat(fd, &made) != 0 || lstat(name, &now) != 0)
        e = errno;
    else if (made.st_dev == now.st_dev && made.st_ino == now.st_ino && unlink(name) != 0)
        e = errno;
    Error c = close(h);
    return e != 0 ? e : c;
}

Error truncate(Handle h)
{
    int fd = static_cast<int>(h);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode) || st.st_size == 0)
        return 0;
    return again([&] { return ftruncate(fd, 0); }) != 0 ? errno : 0;
}

namespace {

bool would_block(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK;
}

// A read or write, retried when a signal interrupted it, and when the
// descriptor is non-blocking and it would have blocked: then the
// descriptor is waited for. Its flags are never changed: they belong to
// an open file that other processes may share. A blocking descriptor that
// answers EAGAIN has failed, and so has a stored file, however opened:
// poll would find either ready at once, for ever.
bool can_wait(int fd)
{
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) &&
           !S_ISBLK(st.st_mode);
}

template <class Call>
ssize_t transfer(int fd, short events, Call call)
{
    for (;;) {
        ssize_t r = again(call);
        if (r >= 0 || !would_block(errno))
            return r;
        if (!can_wait(fd)) {
            errno = EAGAIN;
            return -1;
        }
        pollfd p = {fd, events, 0};
        if (again([&] { return ::poll(&p, 1, -1); }) < 0)
            return -1;
    }
}

}  // namespace

Error read(Handle h, void* buf, size_t n, size_t& got)
{
    int fd = static_cast<int>(h);
    ssize_t r = transfer(fd, POLLIN, [&] { return ::read(fd, buf, n); });
    got = r > 0 ? static_cast<size_t>(r) : 0;
    return r < 0 ? errno : 0;
}

Error read_at(Handle h, void* buf, size_t n, uint64_t at, size_t& got)
{
    int fd = static_cast<int>(h);
    ssize_t r = again([&] { return ::pread(fd, buf, n, static_cast<off_t>(at)); });
    got = r > 0 ? static_cast<size_t>(r) : 0;
    return r < 0 ? errno : 0;
}

Error write(Handle h, const void* buf, size_t n)
{
    int fd = static_cast<int>(h);
    const char* p = static_cast<const char*>(buf);
    while (n != 0) {
        ssize_t w = transfer(fd, POLLOUT, [&] { return ::write(fd, p, n); });
        if (w < 0)
            return errno;
        if (w == 0)
            return ENOSPC;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

Error write(Handle h, const Bytes* parts, unsigned count)
{
    int fd = static_cast<int>(h);
    constexpr unsigned most = 8;  // parts in one call
    Bytes at = count != 0 ? parts[0] : Bytes{nullptr, 0};  // what is left of parts[0]
    while (count != 0) {
        if (at.n == 0) {
            if (--count != 0)
                at = *++parts;
            continue;
        }
        iovec v[most];
        unsigned k = 0;
        v[k++] = iovec{const_cast<void*>(at.p), at.n};
        for (; k < count && k < most; ++k)
            v[k] = iovec{const_cast<void*>(parts[k].p), parts[k].n};
        ssize_t w = transfer(fd, POLLOUT, [&] { return ::writev(fd, v, static_cast<int>(k)); });
        if (w < 0)
            return errno;
        if (w == 0)
            return ENOSPC;
        // Past what was written, part by part.
        for (size_t done = static_cast<size_t>(w);;) {
            size_t m = done < at.n ? done : at.n;
            at = Bytes{static_cast<const char*>(at.p) + m, at.n - m};
            done -= m;
            if (done == 0)
                break;
            --count;
            at = *++parts;
        }
    }
    return 0;
}

Error close(Handle h)
{
    // On Linux the descriptor is gone even when close reports EINTR.
    if (::close(static_cast<int>(h)) != 0 && errno != EINTR)
        return errno;
    return 0;
}

Error close_std_out()
{
    return close(std_out());
}

bool reserve(Handle h, uint64_t at, uint64_t n)
{
    // Only where it costs nobody else a write: runs beside this one, and
    // other programs, must all fit where their bytes do.
    constexpr uint64_t kSpare = 16;
    struct statfs fs;
    if (fstatfs(static_cast<int>(h), &fs) != 0 ||
        uint64_t{fs.f_bavail} * static_cast<uint64_t>(fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize) / kSpare < n)
        return false;
    // Blocks found at once, rather than page by page as the writes come.
    return again([&] {
               return fallocate(static_cast<int>(h), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                                static_cast<off_t>(n));
           }) == 0;
}

void trim(Handle h)
{
    // A failure leaves blocks set aside, and the file's bytes as they are.
    int fd = static_cast<int>(h);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        again([&] { return ftruncate(fd, st.st_size); });
}

bool ready(Handle h)
{
    pollfd p = {static_cast<int>(h), POLLIN, 0};
    return again([&] { return ::poll(&p, 1, 0); }) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

bool is_file(Handle h)
{
    struct stat st;
    return fstat(static_cast<int>(h), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// Whether st is the null device's.
bool of_null_device(const struct stat& st)
{
    struct stat null;
    return S_ISCHR(st.st_mode) && stat(null_device, &null) == 0 && S_ISCHR(null.st_mode) &&
           st.st_rdev == null.st_rdev;
}

}  // namespace

bool is_null(Handle h)
{
    struct stat st;
    return fstat(static_cast<int>(h), &st) == 0 && of_null_device(st);
}

bool is_display(Handle h)
{
    struct stat st;
    // The null device shows nothing: buffer it like a file.
    return fstat(static_cast<int>(h), &st) == 0 && S_ISCHR(st.st_mode) && !of_null_device(st);
}

namespace {

// The controlling terminal and its clear sequence, found at the first
// clear, once for the run; and the program's process group, which only
// the program itself could change.
struct Terminal {
    int fd = -1;
    char* seq = nullptr;
    size_t len = 0;
    size_t sent = 0;  // of a clear left cut, what went out
    pid_t group = 0;
};

// Where tputs puts the sequence, in storage that grows as it comes: tputs
// runs once, as padding it makes by waiting (npc) is waited once.
char* put_at;
size_t put_len, put_cap;
bool put_lost;

int put_seq(int c)
{
    if (put_len == put_cap) {
        size_t cap = put_cap == 0 ? 64 : 2 * put_cap;
        char* p = static_cast<char*>(realloc(put_at, cap));
        if (p == nullptr) {
            put_lost = true;
            return c;
        }
        put_at = p;
        put_cap = cap;
    }
    put_at[put_len++] = static_cast<char>(c);
    return c;
}

void find_clear(Terminal& t)
{
    static char ansi[] = "\033[H\033[2J";
    int err = 0;
    if (setupterm(nullptr, t.fd, &err) != OK) {
        if (err == 1)  // a hard-copy terminal: nothing to clear
            return;
        t.seq = ansi;
        t.len = sizeof ansi - 1;
        return;
    }
    char* clear = tigetstr(const_cast<char*>("clear"));
    if (clear != nullptr && clear != reinterpret_cast<char*>(-1)) {
        // The whole sequence, with its padding.
        tputs(clear, 1, put_seq);
        if (!put_lost) {
            t.seq = put_at;
            t.len = put_len;
        }
    }
    del_curterm(cur_term);
}

// How long the run's last clear waits for a terminal that takes nothing.
constexpr int last_clear_wait_ms = 2000;

// Writes the clear from t.sent on where the terminal takes it now. One
// that takes nothing (paused with Ctrl-S, or slow) is not waited for: the
// clear is owed, as a background job's is, and the run goes on. The run's
// last waits a while; so does the rest of a clear begun. A job sent to the
// background meanwhile writes no more. False where it was not all written:
// t.sent is then what was.
bool put_sequence(Terminal& t, bool last)
{
    size_t done = t.sent;
    uint32_t begun = clock_ms();
    while (done < t.len) {
        ssize_t n = ::write(t.fd, t.seq + done, t.len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            break;  // a terminal gone: nothing to owe it
        int wait = 0;
        if (last || done != 0) {
            uint32_t spent = clock_ms() - begun;
            wait = spent < last_clear_wait_ms ? static_cast<int>(last_clear_wait_ms - spent) : 0;
        }
        struct pollfd p = {t.fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready == 0 || tcgetpgrp(t.fd) != t.group) {
            t.sent = done;
            return false;
        }
    }
    t.sent = 0;
    return true;
}

// The clear. One left cut is finished first (its sequence whole), then
// made whole again: lines may have come after its cut part.
bool put_clear(Terminal& t, bool last)
{
    bool cut = t.sent != 0;
    return put_sequence(t, last) && (!cut || put_sequence(t, last));
}

}  // namespace

bool clear_screen(bool last)
{
    static Terminal t;
    static bool looked = false;
    if (!looked) {
        looked = true;
        t.fd = open_file("/dev/tty", O_WRONLY | O_NONBLOCK);
        if (t.fd >= 0)
            find_clear(t);
        t.group = getpgrp();
    }
    if (t.fd < 0 || t.len == 0)
        return true;
    // The terminal is the foreground job's: a job in the background would
    // clear another's screen, or be stopped for writing (stty tostop).
    // SIGTTOU is held meanwhile, so that a job sent to the background
    // between the check and the write (Ctrl-Z, then bg) writes this one
    // clear rather than stopping.
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    bool ours = tcgetpgrp(t.fd) == t.group;
    bool made = ours && put_clear(t, last);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return made;
}

uint32_t clock_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    uint64_t ms = static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
    return static_cast<uint32_t>(ms);
}

bool continued()
{
    if (was_continued == 0)
        return false;
    was_continued = 0;
    return true;
}

const char* reason(Error e)
{
    return strerror(e);
}

}  // namespace plat
