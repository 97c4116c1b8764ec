/* Preloaded into the tool by the tests: a kernel or file system without
 * unnamed files (O_TMPFILE fails with EOPNOTSUPP), so that the tool's
 * fallback to named temporary files runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

static int forward(const char* name, const char* path, int flags, mode_t mode) {
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
    return real(path, flags, mode);
}

#define SHIM(NAME)                                                      \
    int NAME(const char* path, int flags, ...) {                        \
        mode_t mode = 0;                                                \
        if (flags & (O_CREAT | __O_TMPFILE)) {                          \
            va_list args;                                               \
            va_start(args, flags);                                      \
            mode = (mode_t)va_arg(args, int);                           \
            va_end(args);                                               \
        }                                                               \
        if ((flags & __O_TMPFILE) == __O_TMPFILE) {                     \
            errno = EOPNOTSUPP;                                         \
            return -1;                                                  \
        }                                                               \
        return forward(#NAME, path, flags, mode);                       \
    }

SHIM(open)
SHIM(open64)
