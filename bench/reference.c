/* The yardstick for zkmaint's speed: the same file system calls with nothing around them.
 * Opens player.dat (looked at before and after the open) and takes the run lock on it (an OFD
 * write lock on its byte at 2^40), opens zkday.dat the same way, writes the title, makes one
 * lock query and one pread per slot read and one lock query and one pwrite per slot write by
 * the same rules, flushes and closes both files, and writes the rest of its screen output in
 * one more write, as zkmaint writes it to a file or pipe (no terminal). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { PLAYER = 450, DAY = 34, SLOTS = 24 };

/* Looked at first, opened without blocking, and looked at again, as zkmaint opens a data file. */
static int openSlotFile(const char* name) {
    struct stat looked, st;
    if (stat(name, &looked) != 0) {
        close(open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (stat(name, &looked) != 0) return -1;
    }
    if (!S_ISREG(looked.st_mode)) return -1;
    int fd = open(name, O_RDWR | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_ino != looked.st_ino)) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Whether another program holds a lock on the slot that conflicts with the transfer. */
static int locked(int fd, short type, off_t start, off_t len) {
    struct flock q = {.l_type = type, .l_whence = SEEK_SET, .l_start = start, .l_len = len};
    return fcntl(fd, F_OFD_GETLK, &q) == 0 && q.l_type != F_UNLCK;
}

static ssize_t readSlot(int fd, void* buf, size_t len, int n) {
    if (locked(fd, F_RDLCK, (off_t)n * (off_t)len, (off_t)len)) return -1;
    return pread(fd, buf, len, (off_t)n * (off_t)len);
}

static int writeSlot(int fd, const void* buf, size_t len, int n) {
    if (locked(fd, F_WRLCK, (off_t)n * (off_t)len, (off_t)len)) return 0;
    return pwrite(fd, buf, len, (off_t)n * (off_t)len) == (ssize_t)len;
}

static short get16(const unsigned char* p) {
    return (short)(p[0] | (p[1] << 8));
}
static void put16(unsigned char* p, short v) {
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((unsigned short)v >> 8);
}

/* The screen text: the title, a dot for each slot with the wipe notice after its dot, and a
 * line end to close the last line when the notice did not. */
static const char title[] = "Updating ZK Data File";
static const char resetting[] = "resetting\n";
enum { OUT_MAX = SLOTS * (1 + sizeof resetting - 1) + 1 };

int main(void) {
    static const char blank[30] = "                              ";
    unsigned char p[PLAYER], d[DAY];
    char out[OUT_MAX]; /* after the title; every slot wiped is the longest run */
    int len = 0;
    int pf = openSlotFile("player.dat");
    if (pf < 0) return 75;
    struct flock runLock = {
        .l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 1LL << 40, .l_len = 1};
    if (fcntl(pf, F_OFD_SETLK, &runLock) != 0) return 70;
    int df = openSlotFile("zkday.dat");
    if (df < 0) return 75;
    if (write(1, title, sizeof title - 1) != (ssize_t)sizeof title - 1) return 75;
    /* A door that waits for the run lock (its read lock on the byte after it): the run gives
     * way before its first write. */
    if (locked(pf, F_WRLCK, (1LL << 40) + 1, 1)) return 70;
    for (int n = 0; n < SLOTS; ++n) {
        out[len++] = '.';
        ssize_t got = readSlot(pf, p, PLAYER, n);
        if (got < 0) return 75;
        memset(p + got, 0, PLAYER - (size_t)got);
        if (memcmp(p, blank, 30) == 0) continue;
        got = readSlot(df, d, DAY, n);
        if (got < 0) return 75;
        memset(d + got, 0, DAY - (size_t)got);
        if (memcmp(d, blank, 30) == 0 || memcmp(d, p, 30) != 0) continue;
        if (get16(d + 30) == 0) {
            put16(d + 32, (short)(get16(d + 32) + 1));
            if (!writeSlot(df, d, DAY, n)) return 61;
        }
        if (get16(d + 30) == 1) {
            put16(d + 32, 0);
            put16(d + 30, 0);
            put16(p + 112, 4), put16(p + 114, 4), put16(p + 116, 1);
            if (!writeSlot(pf, p, PLAYER, n)) return 61;
            if (!writeSlot(df, d, DAY, n)) return 61;
        }
        if (get16(d + 32) >= 31) {
            memcpy(out + len, resetting, sizeof resetting - 1);
            len += (int)sizeof resetting - 1;
            memset(d, ' ', 30), memset(d + 30, 0, 4);
            memset(p, ' ', 90), memset(p + 90, 0, 8), memset(p + 98, ' ', 2);
            memset(p + 100, 0, 8), memset(p + 108, ' ', 2), memset(p + 110, 0, 2);
            put16(p + 112, 4), put16(p + 114, 4), put16(p + 116, 1);
            memset(p + 118, ' ', 30), memset(p + 148, 0, 20), memset(p + 348, 0, 16);
            for (int i = 0; i < 4; ++i) memcpy(p + 364 + 15 * i, "1:             ", 15);
            if (!writeSlot(pf, p, PLAYER, n)) return 61;
            if (!writeSlot(df, d, DAY, n)) return 61;
        }
    }
    if (len == 0 || out[len - 1] != '\n') out[len++] = '\n';
    if (fsync(pf) != 0 || close(pf) != 0 || fsync(df) != 0 || close(df) != 0) return 75;
    if (write(1, out, (size_t)len) != len) return 75;
    return 0;
}
