/* A preloaded library that makes one allocation fail, for tests of how a
 * program copes with running out of memory at any point.
 *
 * FAIL_MALLOC_AT=N makes the N-th allocation (malloc, calloc, realloc or
 * an aligned one) after main() starts return null with ENOMEM; all others
 * succeed. FAIL_MALLOC_COUNT=FILE writes, at exit (through exit() or
 * _exit(), which a program may end with once its work is done), how many
 * allocations main() and what followed made, so a test can fail each one
 * in turn.
 * Allocations before main() (the loader, static constructors) are not
 * counted: a program cannot handle those. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t n, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static atomic_long g_count;
static atomic_int g_counting;
static long g_fail_at;

static int failNow(void)
{
    if (!atomic_load_explicit(&g_counting, memory_order_relaxed))
        return 0;
    const long n = atomic_fetch_add(&g_count, 1) + 1;
    if (n != g_fail_at)
        return 0;
    errno = ENOMEM;
    return 1;
}

void* malloc(size_t size)
{
    return failNow() ? NULL : __libc_malloc(size);
}

void* calloc(size_t n, size_t size)
{
    return failNow() ? NULL : __libc_calloc(n, size);
}

void* realloc(void* p, size_t size)
{
    return failNow() ? NULL : __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size)
{
    return failNow() ? NULL : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return failNow() ? NULL : __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    if (failNow())
        return ENOMEM;
    void* p = __libc_memalign(alignment, size);
    if (p == NULL)
        return ENOMEM;
    *out = p;
    return 0;
}

static void writeCount(void)
{
    const char* path = getenv("FAIL_MALLOC_COUNT");
    if (path == NULL)
        return;
    atomic_store(&g_counting, 0);
    FILE* f = fopen(path, "w");
    if (f != NULL) {
        fprintf(f, "%ld\n", atomic_load(&g_count));
        fclose(f);
    }
}

typedef void (*ExitFn)(int);

__attribute__((noreturn)) void _exit(int status)
{
    writeCount();
    const ExitFn real = (ExitFn)dlsym(RTLD_NEXT, "_exit");
    real(status);
    __builtin_unreachable();
}

typedef int (*MainFn)(int, char**, char**);
static MainFn g_main;

static int countedMain(int argc, char** argv, char** env)
{
    const char* at = getenv("FAIL_MALLOC_AT");
    g_fail_at = at != NULL ? atol(at) : 0;
    atexit(writeCount);
    atomic_store(&g_counting, 1);
    return g_main(argc, argv, env);
}

typedef int (*StartFn)(MainFn, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

int __libc_start_main(MainFn main_fn, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end)
{
    StartFn real = (StartFn)dlsym(RTLD_NEXT, "__libc_start_main");
    g_main = main_fn;
    return real(countedMain, argc, argv, init, fini, rtld_fini, stack_end);
}
