/* Test-only fault injection at the host boundary, loaded with LD_PRELOAD.
 *
 *   ZKSHIM_CALL   the call to fail: open, read, pread, write, pwrite, fsync, close, rename,
 *                 posix_spawn
 *   ZKSHIM_MATCH  only calls on a path (or a descriptor whose path) contains this text
 *   ZKSHIM_NTH    the first matching call to fail, counted from 1 (default 1)
 *   ZKSHIM_TIMES  how many matching calls fail from there (default 1)
 *   ZKSHIM_ERRNO  the errno they fail with; 0 lets them through after ZKSHIM_SLEEP_MS
 *   ZKSHIM_SLEEP_MS  a pause before each chosen call, so a test can send a signal mid-run
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int counter;

static int envInt(const char* name, int fallback) {
    const char* v = getenv(name);
    return (v && *v) ? atoi(v) : fallback;
}

static int pathMatches(const char* path) {
    const char* match = getenv("ZKSHIM_MATCH");
    return !match || !*match || (path && strstr(path, match));
}

static int fdMatches(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return 0;
    target[n] = '\0';
    return pathMatches(target);
}

/* Returns the errno to fail with, or 0 to go on. */
static int chosen(const char* call, int matches) {
    const char* want = getenv("ZKSHIM_CALL");
    if (!want || strcmp(want, call) != 0 || !matches) return 0;
    int n = ++counter;
    int first = envInt("ZKSHIM_NTH", 1);
    if (n < first || n >= first + envInt("ZKSHIM_TIMES", 1)) return 0;
    int ms = envInt("ZKSHIM_SLEEP_MS", 0);
    if (ms > 0) {
        struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&ts, NULL);
    }
    return envInt("ZKSHIM_ERRNO", 0);
}

#define COMMA ,
#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static int openCommon(const char* call, int dirfd, const char* path, int flags, mode_t mode) {
    int e = chosen("open", pathMatches(path));
    if (e) {
        errno = e;
        return -1;
    }
    (void)call;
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
        return openCommon(#name, dirArg, path, flags, mode);                                       \
    }

OPEN_CALL(open, , AT_FDCWD)
OPEN_CALL(open64, , AT_FDCWD)
OPEN_CALL(openat, int dirfd COMMA, dirfd)

#define FD_CALL(ret, name, tag, params, args, fd)                                                  \
    ret name params {                                                                              \
        int e = chosen(tag, fdMatches(fd));                                                        \
        if (e) {                                                                                   \
            errno = e;                                                                             \
            return -1;                                                                             \
        }                                                                                          \
        return NEXT(name) args;                                                                    \
    }

FD_CALL(ssize_t, read, "read", (int fd, void* buf, size_t n), (fd, buf, n), fd)
FD_CALL(ssize_t, write, "write", (int fd, const void* buf, size_t n), (fd, buf, n), fd)
FD_CALL(ssize_t, pread, "pread", (int fd, void* buf, size_t n, off_t off), (fd, buf, n, off), fd)
FD_CALL(ssize_t, pread64, "pread", (int fd, void* buf, size_t n, off_t off), (fd, buf, n, off), fd)
FD_CALL(ssize_t, pwrite, "pwrite", (int fd, const void* buf, size_t n, off_t off),
        (fd, buf, n, off), fd)
FD_CALL(ssize_t, pwrite64, "pwrite", (int fd, const void* buf, size_t n, off_t off),
        (fd, buf, n, off), fd)
FD_CALL(int, fsync, "fsync", (int fd), (fd), fd)

int close(int fd) {
    int e = chosen("close", fdMatches(fd));
    int rc = NEXT(close)(fd); /* a failed close still releases the descriptor */
    if (e) {
        errno = e;
        return -1;
    }
    return rc;
}

int rename(const char* from, const char* to) {
    int e = chosen("rename", pathMatches(to));
    if (e) {
        errno = e;
        return -1;
    }
    return NEXT(rename)(from, to);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    int e = chosen("posix_spawn", pathMatches(path));
    if (e) return e;
    return NEXT(posix_spawn)(pid, path, actions, attr, argv, envp);
}
