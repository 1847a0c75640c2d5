/* A model of how a DOS emulator takes a DOS program's record locks on the host, for the tests:
 * every lock change and every lock-checked read is made under a short flock(LOCK_EX) of the
 * same file, blocking and without a timeout, on the one thread that runs the DOS program, as
 * dosemu2 does:
 *
 *   flock(fd, LOCK_EX); fcntl(fd, F_OFD_SETLK or F_OFD_GETLK, ...); the transfer;
 *   flock(fd, LOCK_UN)
 *
 * so anything that holds a flock on a game file for longer than a moment freezes the game.
 *
 *   emulator_locks hold FILE START LENGTH READY LEAVE
 *       A player holds a DOS lock on bytes START.. (LENGTH 0: to the end of the file) from
 *       another open file; READY is created once it is held; when the file LEAVE appears the
 *       player leaves: the lock is let go as the emulator lets it go. Prints how long the
 *       unlock's flock blocked and when the unlock was done, in milliseconds of
 *       CLOCK_MONOTONIC: "FLOCK_MS UNLOCKED_AT_MS".
 *   emulator_locks read FILE RECORD STOP
 *       A game that reads its slots of RECORD bytes one after the other, each under a
 *       lock-checked read, until the file STOP appears. Prints the longest time one flock
 *       blocked and the number of reads: "LONGEST_FLOCK_MS READS".
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

static int exists(const char* path) {
    return access(path, F_OK) == 0;
}

/* flock(LOCK_EX), and how long it blocked. */
static double flockTime(int fd) {
    const double before = nowMs();
    if (flock(fd, LOCK_EX) != 0) {
        perror("flock");
        exit(2);
    }
    return nowMs() - before;
}

static int ofd(int fd, int command, short type, off_t start, off_t length) {
    struct flock l = {.l_type = type, .l_whence = SEEK_SET, .l_start = start, .l_len = length};
    return fcntl(fd, command, &l);
}

int main(int argc, char** argv) {
    if (argc == 7 && argv[1][0] == 'h') {
        const int fd = open(argv[2], O_RDWR | O_CLOEXEC);
        if (fd < 0) return perror(argv[2]), 2;
        const off_t start = atoll(argv[3]), length = atoll(argv[4]);
        (void)flockTime(fd);
        const int locked = ofd(fd, F_OFD_SETLK, F_WRLCK, start, length);
        flock(fd, LOCK_UN);
        if (locked != 0) return perror("F_OFD_SETLK"), 2;
        close(open(argv[5], O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        while (!exists(argv[6])) usleep(5000);
        const double blocked = flockTime(fd);
        ofd(fd, F_OFD_SETLK, F_UNLCK, start, length);
        flock(fd, LOCK_UN);
        printf("%.1f %.1f\n", blocked, nowMs());
        return 0;
    }
    if (argc == 5 && argv[1][0] == 'r') {
        const int fd = open(argv[2], O_RDWR | O_CLOEXEC);
        if (fd < 0) return perror(argv[2]), 2;
        const int record = atoi(argv[3]);
        char buf[512];
        double longest = 0;
        long reads = 0;
        for (int slot = 0; !exists(argv[4]); slot = (slot + 1) % 24, ++reads) {
            const double blocked = flockTime(fd);
            if (blocked > longest) longest = blocked;
            (void)ofd(fd, F_OFD_GETLK, F_RDLCK, (off_t)slot * record, record);
            (void)!pread(fd, buf, (size_t)record, (off_t)slot * record);
            flock(fd, LOCK_UN);
        }
        printf("%.1f %ld\n", longest, reads);
        return 0;
    }
    fprintf(stderr, "usage: emulator_locks hold FILE START LENGTH READY LEAVE\n"
                    "       emulator_locks read FILE RECORD STOP\n");
    return 64;
}
