/* Test-only fault injection at the host boundary, loaded with LD_PRELOAD.
 *
 *   ZKSHIM_FAULTS  faults separated by ";", each "call|nth|times|errno|sleepMs|short|match":
 *     call     the call to fail: open, read, pread, write, pwrite, fsync, close, rename,
 *              access (faccessat too), stat, posix_spawn, sigaction
 *     nth      the first matching call to choose, counted from 1
 *     times    how many matching calls are chosen from there
 *     errno    the errno they fail with; 0 lets them through (after the pause)
 *     sleepMs  a pause before each chosen call, so a test can send a signal mid-run
 *     short    with errno 0: a chosen write stores at most this many bytes (0: no limit)
 *     match    only calls on a path (or a descriptor whose path) containing this text count
 *   ZKSHIM_PAUSED  a file created when a pause begins, so a test knows when to send a signal
 *   ZKSHIM_FIRED   an existing file that gets a line for every call a fault chose: the fault's
 *                  place in ZKSHIM_FAULTS, from 0, so a test knows that its fault fired
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct fault {
    char call[16];
    int nth, times, err, sleepMs, shortBytes;
    char match[256];
    int seen;
};

static struct fault faults[8];
static int nfaults = -1;

static void load(void) {
    if (nfaults >= 0) return;
    nfaults = 0;
    const char* faultList = getenv("ZKSHIM_FAULTS");
    while (faultList && *faultList && nfaults < 8) {
        struct fault* f = &faults[nfaults];
        memset(f, 0, sizeof *f);
        int used = 0;
        if (sscanf(faultList, "%15[^|]|%d|%d|%d|%d|%d|%n", f->call, &f->nth, &f->times, &f->err,
                   &f->sleepMs, &f->shortBytes, &used) < 6 ||
            used == 0)
            break;
        faultList += used;
        size_t n = strcspn(faultList, ";");
        if (n >= sizeof f->match) n = sizeof f->match - 1;
        memcpy(f->match, faultList, n);
        faultList += n;
        if (*faultList == ';') ++faultList;
        ++nfaults;
    }
}

static int pathMatches(const struct fault* f, const char* path) {
    return !f->match[0] || (path && strstr(path, f->match));
}

static int fdPath(int fd, char* target, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, size - 1);
    if (n < 0) return 0;
    target[n] = '\0';
    return 1;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* Tells the test that fault i chose a call (ZKSHIM_FIRED); the call's errno is kept. */
static void tellFired(int i) {
    const char* record = getenv("ZKSHIM_FIRED");
    if (!record) return;
    int saved = errno;
    int fd = NEXT(open)(record, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        char line[16];
        int n = snprintf(line, sizeof line, "%d\n", i);
        (void)!NEXT(write)(fd, line, (size_t)n); /* a lost line shows as a fault never fired */
        NEXT(close)(fd);
    }
    errno = saved;
}

/* The fault chosen for this call, or NULL to let it through untouched. */
static struct fault* chosen(const char* call, const char* path, int fd) {
    load();
    char target[4096];
    const char* p = path;
    if (!p && fd >= 0 && fdPath(fd, target, sizeof target)) p = target;
    struct fault* pick = NULL;
    int picked = -1;
    for (int i = 0; i < nfaults; ++i) {
        struct fault* f = &faults[i];
        if (strcmp(f->call, call) != 0 || !pathMatches(f, p)) continue;
        int n = ++f->seen; /* every fault counts its own matching calls */
        if (!pick && n >= f->nth && n < f->nth + f->times) {
            pick = f;
            picked = i;
        }
    }
    if (pick) tellFired(picked);
    if (pick && pick->sleepMs > 0) {
        const char* mark = getenv("ZKSHIM_PAUSED");
        if (mark) NEXT(close)(NEXT(open)(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        struct timespec ts = {pick->sleepMs / 1000, (pick->sleepMs % 1000) * 1000000L};
        nanosleep(&ts, NULL);
    }
    return pick;
}

#define COMMA ,
#define FAIL_IF(f)                                                                                 \
    if ((f) && (f)->err) {                                                                         \
        errno = (f)->err;                                                                          \
        return -1;                                                                                 \
    }

static int openCommon(int dirfd, const char* path, int flags, mode_t mode) {
    struct fault* f = chosen("open", path, -1);
    FAIL_IF(f)
    if (dirfd == AT_FDCWD) return NEXT(open)(path, flags, mode);
    return NEXT(openat)(dirfd, path, flags, mode);
}

/* The mode argument is there only when a file is created. */
#define OPEN_CALL(name, dirParam, dirArg)                                                          \
    int name(dirParam const char* path, int flags, ...) {                                          \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode_t mode = (flags & O_CREAT) ? va_arg(ap, mode_t) : 0;                                  \
        va_end(ap);                                                                                \
        return openCommon(dirArg, path, flags, mode);                                              \
    }

OPEN_CALL(open, , AT_FDCWD)
OPEN_CALL(open64, , AT_FDCWD)
OPEN_CALL(openat, int dirfd COMMA, dirfd)

static size_t shortened(const struct fault* f, size_t n) {
    return (f && f->shortBytes > 0 && (size_t)f->shortBytes < n) ? (size_t)f->shortBytes : n;
}

ssize_t read(int fd, void* buf, size_t n) {
    struct fault* f = chosen("read", NULL, fd);
    FAIL_IF(f)
    return NEXT(read)(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
    struct fault* f = chosen("write", NULL, fd);
    FAIL_IF(f)
    return NEXT(write)(fd, buf, shortened(f, n));
}

#define FD_CALL(ret, name, tag, params, args, fd)                                                  \
    ret name params {                                                                              \
        struct fault* f = chosen(tag, NULL, fd);                                                   \
        FAIL_IF(f)                                                                                 \
        return NEXT(name) args;                                                                    \
    }

FD_CALL(ssize_t, pread, "pread", (int fd, void* buf, size_t n, off_t off), (fd, buf, n, off), fd)
FD_CALL(ssize_t, pread64, "pread", (int fd, void* buf, size_t n, off_t off), (fd, buf, n, off), fd)
#define PWRITE_CALL(name)                                                                          \
    ssize_t name(int fd, const void* buf, size_t n, off_t off) {                                   \
        struct fault* f = chosen("pwrite", NULL, fd);                                              \
        FAIL_IF(f)                                                                                 \
        return NEXT(name)(fd, buf, shortened(f, n), off);                                          \
    }

PWRITE_CALL(pwrite)
PWRITE_CALL(pwrite64)
FD_CALL(int, fsync, "fsync", (int fd), (fd), fd)
FD_CALL(int, ftruncate, "ftruncate", (int fd, off_t len), (fd, len), fd)
FD_CALL(int, ftruncate64, "ftruncate", (int fd, off_t len), (fd, len), fd)

int close(int fd) {
    struct fault* f = chosen("close", NULL, fd);
    int rc = NEXT(close)(fd); /* a failed close still releases the descriptor */
    FAIL_IF(f)
    return rc;
}

int rename(const char* from, const char* to) {
    struct fault* f = chosen("rename", to, -1);
    FAIL_IF(f)
    return NEXT(rename)(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    struct fault* f = chosen("rename", to, -1);
    FAIL_IF(f)
    return NEXT(renameat)(fromDir, from, toDir, to);
}

int access(const char* path, int mode) {
    struct fault* f = chosen("access", path, -1);
    FAIL_IF(f)
    return NEXT(access)(path, mode);
}

int faccessat(int dirfd, const char* path, int mode, int flags) {
    struct fault* f = chosen("access", path, -1);
    FAIL_IF(f)
    return NEXT(faccessat)(dirfd, path, mode, flags);
}

int stat(const char* path, struct stat* st) {
    struct fault* f = chosen("stat", path, -1);
    FAIL_IF(f)
    return NEXT(stat)(path, st);
}

int stat64(const char* path, struct stat64* st) {
    struct fault* f = chosen("stat", path, -1);
    FAIL_IF(f)
    return NEXT(stat64)(path, st);
}

/* A name's status on a directory's descriptor counts as "stat" of that name. */
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    struct fault* f = path[0] ? chosen("stat", path, -1) : NULL;
    FAIL_IF(f)
    return NEXT(fstatat)(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    struct fault* f = path[0] ? chosen("stat", path, -1) : NULL;
    FAIL_IF(f)
    return NEXT(fstatat64)(dirfd, path, st, flags);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    struct fault* f = chosen("posix_spawn", path, -1);
    if (f && f->err) return f->err;
    return NEXT(posix_spawn)(pid, path, actions, attr, argv, envp);
}

int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
    struct fault* f = chosen("sigaction", NULL, -1);
    FAIL_IF(f)
    return NEXT(sigaction)(sig, act, old);
}
