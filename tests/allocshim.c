/* Test-only memory exhaustion at the host boundary, loaded with LD_PRELOAD: every malloc of
 * at least ZKSHIM_MALLOC_LIMIT bytes fails with ENOMEM, as on a machine out of memory; smaller
 * ones go to the C library. Not for sanitizer builds, whose allocator bypasses malloc. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t n);

void* malloc(size_t n) {
    static size_t limit = 0;
    if (limit == 0) {
        const char* text = getenv("ZKSHIM_MALLOC_LIMIT");
        limit = text ? strtoul(text, NULL, 10) : (size_t)-1;
        if (limit == 0) limit = (size_t)-1;
    }
    if (n >= limit) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(n);
}
