/* A file system in user space for the tests: it shows a folder's files
 * with inode numbers of its own, given from 2 up in the order it first
 * sees each name (as sshfs and many others number theirs), so that two
 * mounts of it show different files under one number. Extended
 * attributes are passed to the files. With -o eagain, every write answers
 * EAGAIN, as a descriptor that is not non-blocking should never do; with
 * -o flusheio, every close of a file fails with EIO, as a
 * network file system's may when it writes out only then. With -o
 * stallxattr, every call on a user's extended attribute (user.*) waits a
 * minute, as a stalled daemon's (the kernel's own looks, as for
 * security.capability at a write, do not); with -o xattrtouch, setting one sets the file's modification time to now, as
 * some file systems take it for a change of the data; with -o xattrgrow,
 * it also adds a byte to the file, as another program writing meanwhile.
 * With -o linkcreate=/NAME, a file created is made a link to NAME, as a
 * daemon that maps a new name onto a file it has would answer an
 * exclusive create.
 *
 *   passfs FOLDER [-o eagain|flusheio|stallxattr|xattrtouch|xattrgrow|linkcreate=/NAME] [FUSE options] MOUNTPOINT
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

struct options {
    char* folder;
    int eagain;
    int flusheio;
    int stallxattr;
    int xattrtouch;
    int xattrgrow;
    char* linkcreate;
};
static struct options opt;

static const struct fuse_opt options[] = {{"eagain", offsetof(struct options, eagain), 1},
                                         {"flusheio", offsetof(struct options, flusheio), 1},
                                         {"stallxattr", offsetof(struct options, stallxattr), 1},
                                         {"xattrtouch", offsetof(struct options, xattrtouch), 1},
                                         {"xattrgrow", offsetof(struct options, xattrgrow), 1},
                                         {"linkcreate=%s", offsetof(struct options, linkcreate), 0},
                                         FUSE_OPT_END};

/* The numbers given so far, by name. */
static struct number {
    char* path;
    ino_t ino;
} numbers[4096];
static size_t numbered;

static ino_t number_of(const char* path)
{
    for (size_t i = 0; i < numbered; ++i)
        if (strcmp(numbers[i].path, path) == 0)
            return numbers[i].ino;
    if (numbered == sizeof numbers / sizeof numbers[0])
        return 1;
    numbers[numbered].path = strdup(path);
    numbers[numbered].ino = (ino_t)(numbered + 2);
    return numbers[numbered++].ino;
}

static void real(const char* path, char* out)
{
    snprintf(out, PATH_MAX, "%s%s", opt.folder, path);
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    char r[PATH_MAX];
    real(path, r);
    if ((fi != NULL ? fstat((int)fi->fh, st) : lstat(r, st)) != 0)
        return -errno;
    st->st_ino = number_of(path);
    return 0;
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t off, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags)
{
    (void)off, (void)fi, (void)flags;
    char r[PATH_MAX];
    real(path, r);
    DIR* d = opendir(r);
    if (d == NULL)
        return -errno;
    for (struct dirent* e; (e = readdir(d)) != NULL;)
        fill(buf, e->d_name, NULL, 0, 0);
    closedir(d);
    return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi)
{
    char r[PATH_MAX];
    real(path, r);
    int fd = open(r, fi->flags & ~O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    fi->direct_io = 1;
    return 0;
}

static int fs_create(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    char r[PATH_MAX];
    real(path, r);
    if (opt.linkcreate) {
        // A new name made a link to a file it has: the create "succeeds".
        char to[PATH_MAX];
        real(opt.linkcreate, to);
        if (link(to, r) != 0)
            return -errno;
    }
    int fd = open(r, opt.linkcreate ? fi->flags & ~(O_CREAT | O_EXCL) : fi->flags, mode);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    fi->direct_io = 1;
    return 0;
}

static int fs_read(const char* path, char* buf, size_t n, off_t off, struct fuse_file_info* fi)
{
    (void)path;
    ssize_t got = pread((int)fi->fh, buf, n, off);
    return got < 0 ? -errno : (int)got;
}

static int fs_write(const char* path, const char* buf, size_t n, off_t off, struct fuse_file_info* fi)
{
    (void)path;
    if (opt.eagain)
        return -EAGAIN;
    ssize_t put = pwrite((int)fi->fh, buf, n, off);
    return put < 0 ? -errno : (int)put;
}

static int fs_truncate(const char* path, off_t size, struct fuse_file_info* fi)
{
    char r[PATH_MAX];
    real(path, r);
    return (fi != NULL ? ftruncate((int)fi->fh, size) : truncate(r, size)) != 0 ? -errno : 0;
}

static int fs_flush(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    (void)fi;
    return opt.flusheio ? -EIO : 0;
}

static int fs_release(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int fs_unlink(const char* path)
{
    char r[PATH_MAX];
    real(path, r);
    return unlink(r) != 0 ? -errno : 0;
}

static int fs_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi)
{
    char r[PATH_MAX];
    real(path, r);
    return (fi != NULL ? futimens((int)fi->fh, tv) : utimensat(AT_FDCWD, r, tv, AT_SYMLINK_NOFOLLOW)) != 0
               ? -errno
               : 0;
}

static void stall(const char* name)
{
    if (opt.stallxattr && strncmp(name, "user.", 5) == 0)
        sleep(60);
}

static int fs_setxattr(const char* path, const char* name, const char* value, size_t n, int flags)
{
    char r[PATH_MAX];
    real(path, r);
    stall(name);
    if (lsetxattr(r, name, value, n, flags) != 0)
        return -errno;
    if (opt.xattrgrow) {
        int fd = open(r, O_WRONLY | O_APPEND);
        if (fd >= 0) {
            if (write(fd, "+", 1) != 1)
                perror(r);
            close(fd);
        }
    }
    if (opt.xattrtouch || opt.xattrgrow) {
        struct timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        utimensat(AT_FDCWD, r, now, 0);
    }
    return 0;
}

static int fs_getxattr(const char* path, const char* name, char* value, size_t n)
{
    char r[PATH_MAX];
    real(path, r);
    stall(name);
    ssize_t got = lgetxattr(r, name, value, n);
    return got < 0 ? -errno : (int)got;
}

static int fs_removexattr(const char* path, const char* name)
{
    char r[PATH_MAX];
    real(path, r);
    stall(name);
    return lremovexattr(r, name) != 0 ? -errno : 0;
}

static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* cfg)
{
    (void)conn;
    cfg->use_ino = 1;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    return NULL;
}

static const struct fuse_operations ops = {
    .init = fs_init,
    .getattr = fs_getattr,
    .readdir = fs_readdir,
    .open = fs_open,
    .create = fs_create,
    .read = fs_read,
    .write = fs_write,
    .truncate = fs_truncate,
    .flush = fs_flush,
    .release = fs_release,
    .unlink = fs_unlink,
    .utimens = fs_utimens,
    .setxattr = fs_setxattr,
    .getxattr = fs_getxattr,
    .removexattr = fs_removexattr,
};

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: passfs FOLDER [-o eagain|flusheio|stallxattr|xattrtouch|xattrgrow|linkcreate=/NAME] [FUSE options] MOUNTPOINT\n");
        return 2;
    }
    char* folder = realpath(argv[1], NULL);
    if (folder == NULL) {
        perror(argv[1]);
        return 2;
    }
    struct fuse_args args = FUSE_ARGS_INIT(0, NULL);
    fuse_opt_add_arg(&args, argv[0]);
    for (int i = 2; i < argc; ++i)
        fuse_opt_add_arg(&args, argv[i]);
    if (fuse_opt_parse(&args, &opt, options, NULL) != 0)
        return 2;
    opt.folder = folder;
    return fuse_main(args.argc, args.argv, &ops, NULL);
}
