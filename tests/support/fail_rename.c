/* A preloaded library that makes putting files in place fail, for tests of
 * how a program copes with a target that cannot be replaced at the last
 * step, and with file systems that lack some ways of replacing one.
 *
 * FAIL_RENAME_TO=NAME: a rename or link onto a path whose last part is
 * NAME fails with ENOSPC (a folder that needs a block the disk lacks),
 * but for a file whose name ends in FAIL_RENAME_BUT_FROM, if given (the
 * old file put back).
 * FAIL_RENAME_NO_EXCHANGE=1: renameat2 with RENAME_EXCHANGE fails with
 * EINVAL, as on a file system that cannot swap two names.
 * FAIL_RENAME_NO_LINK=1: link fails with EPERM, as on a file system
 * without hard links. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int endsWith(const char* s, const char* end)
{
    const size_t n = strlen(s);
    const size_t m = strlen(end);
    return n >= m && strcmp(s + n - m, end) == 0;
}

static int failsOnto(const char* from, const char* path)
{
    const char* name = getenv("FAIL_RENAME_TO");
    const char* but = getenv("FAIL_RENAME_BUT_FROM");
    if (name == NULL || path == NULL || (but != NULL && from != NULL && endsWith(from, but)))
        return 0;
    const char* slash = strrchr(path, '/');
    if (strcmp(slash != NULL ? slash + 1 : path, name) != 0)
        return 0;
    errno = ENOSPC;
    return 1;
}

int rename(const char* from, const char* to)
{
    if (failsOnto(from, to))
        return -1;
    int (*real)(const char*, const char*) =
        (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    if (failsOnto(from, to))
        return -1;
    if ((flags & RENAME_EXCHANGE) != 0 && getenv("FAIL_RENAME_NO_EXCHANGE") != NULL) {
        errno = EINVAL;
        return -1;
    }
    int (*real)(int, const char*, int, const char*, unsigned) =
        (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    return real(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to)
{
    if (failsOnto(from, to))
        return -1;
    if (getenv("FAIL_RENAME_NO_LINK") != NULL) {
        errno = EPERM;
        return -1;
    }
    int (*real)(const char*, const char*) =
        (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
    return real(from, to);
}
