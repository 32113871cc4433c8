// SPDX-License-Identifier: Apache-2.0
// Counts the heap allocations of a process, for the check that the device
// allocates nothing once it runs:
//
//   ALLOC_COUNT_FILE=/tmp/counts LD_PRELOAD=liballoc_count.so program
//
// The file (created by the caller, at least 8 bytes) is mapped shared, and
// every malloc, calloc, realloc and aligned allocation adds one to the 64-bit
// count at its start, so another process reads the running count with pread.
// C++ operator new allocates through malloc and is counted too. Children of
// the process count nothing: a fork drops the mapping, and the variable is
// taken out of the environment at start-up, so programs it runs do not map
// the file again.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using MallocFn = void *(*)(std::size_t);
using CallocFn = void *(*)(std::size_t, std::size_t);
using ReallocFn = void *(*)(void *, std::size_t);
using FreeFn = void (*)(void *);
using PosixMemalignFn = int (*)(void **, std::size_t, std::size_t);
using AlignedAllocFn = void *(*)(std::size_t, std::size_t);

MallocFn realMalloc = nullptr;
CallocFn realCalloc = nullptr;
ReallocFn realRealloc = nullptr;
FreeFn realFree = nullptr;
PosixMemalignFn realPosixMemalign = nullptr;
AlignedAllocFn realAlignedAlloc = nullptr;
AlignedAllocFn realMemalign = nullptr;

std::uint64_t *pCount = nullptr;

// dlsym may allocate while the real functions are looked up: those few
// requests are served from here and never freed.
alignas(std::max_align_t) unsigned char bootstrap[4096];
std::size_t bootstrapUsed = 0;
bool resolving = false;

void *bootstrapAlloc(std::size_t n) {
    const std::size_t step = (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (step > sizeof bootstrap - bootstrapUsed) return nullptr;
    void *p = &bootstrap[bootstrapUsed];
    bootstrapUsed += step;
    return p;
}

bool fromBootstrap(const void *p) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto b = reinterpret_cast<std::uintptr_t>(bootstrap);
    return a >= b && a < b + sizeof bootstrap;
}

template <typename T> void lookUp(T *pFn, const char *name) { *pFn = reinterpret_cast<T>(dlsym(RTLD_NEXT, name)); }

void resolve() {
    if (realMalloc != nullptr || resolving) return;
    resolving = true;
    lookUp(&realCalloc, "calloc");
    lookUp(&realRealloc, "realloc");
    lookUp(&realFree, "free");
    lookUp(&realPosixMemalign, "posix_memalign");
    lookUp(&realAlignedAlloc, "aligned_alloc");
    lookUp(&realMemalign, "memalign");
    lookUp(&realMalloc, "malloc");
    resolving = false;
}

void count() {
    if (pCount != nullptr) __atomic_fetch_add(pCount, 1u, __ATOMIC_RELAXED);
}

void forgetInChild() { pCount = nullptr; }

__attribute__((constructor)) void mapCountFile() {
    resolve();
    const char *path = getenv("ALLOC_COUNT_FILE");
    if (path == nullptr) return;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    unsetenv("ALLOC_COUNT_FILE");
    if (fd < 0) return;
    void *p = mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return;
    (void)pthread_atfork(nullptr, nullptr, forgetInChild);
    pCount = static_cast<std::uint64_t *>(p);
}

}  // namespace

extern "C" {

void *malloc(std::size_t n) {
    resolve();
    if (realMalloc == nullptr) return bootstrapAlloc(n);
    count();
    return realMalloc(n);
}

void *calloc(std::size_t n, std::size_t size) {
    resolve();
    if (realCalloc == nullptr) {
        if (size != 0 && n > SIZE_MAX / size) return nullptr;
        return bootstrapAlloc(n * size);  // static storage: already zero
    }
    count();
    return realCalloc(n, size);
}

void *realloc(void *p, std::size_t n) {
    resolve();
    if (fromBootstrap(p)) {
        // the old size is unknown: copy what the new block and the buffer allow
        const std::size_t left =
            sizeof bootstrap - static_cast<std::size_t>(static_cast<unsigned char *>(p) - bootstrap);
        void *q = malloc(n);
        if (q != nullptr) std::memcpy(q, p, n < left ? n : left);
        return q;
    }
    count();
    return realRealloc(p, n);
}

void free(void *p) {
    if (p == nullptr || fromBootstrap(p)) return;
    resolve();
    realFree(p);
}

int posix_memalign(void **pp, std::size_t alignment, std::size_t n) {
    resolve();
    count();
    return realPosixMemalign(pp, alignment, n);
}

void *aligned_alloc(std::size_t alignment, std::size_t n) {
    resolve();
    count();
    return realAlignedAlloc(alignment, n);
}

void *memalign(std::size_t alignment, std::size_t n) {
    resolve();
    count();
    return realMemalign(alignment, n);
}

}  // extern "C"
