// The program's allocator: every malloc-family call of the firmware, the C and C++ runtime
// libraries and the other libraries is served by the firmware heap, so that the heap figures
// measure the whole firmware and exhaustion is a crash, never a null pointer.
//
// Linked into the firmware program only (and a dedicated heap test), never into programs
// built with the system allocator (sanitizer builds). libstdc++'s operator new and delete, in
// all their forms, call malloc/aligned_alloc and free, so they need no definitions here.

#include <core/check.h>
#include <core/memmgr_heap.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <unistd.h>

namespace {

bool memmgr_alignment_is_valid(size_t alignment) {
    return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

size_t memmgr_page_size() {
    static const size_t page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page_size;
}

} // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    return memmgr_heap_malloc(size);
}

void free(void* pointer) noexcept {
    memmgr_heap_free(pointer);
}

void* calloc(size_t count, size_t size) noexcept {
    size_t total = 0;
    if(__builtin_mul_overflow(count, size, &total)) quon_crash("out of memory");
    // The heap zero-fills every allocation.
    return memmgr_heap_malloc(total);
}

void* realloc(void* pointer, size_t size) noexcept {
    return memmgr_heap_realloc(pointer, size);
}

// The C library implements reallocarray on its own allocator's realloc, so it is routed here too.
void* reallocarray(void* pointer, size_t count, size_t size) noexcept {
    size_t total = 0;
    if(__builtin_mul_overflow(count, size, &total)) quon_crash("out of memory");
    return realloc(pointer, total);
}

// The C library declares strdup's argument non-null, but a caller can still pass null: keep the
// check, which the compiler would otherwise call redundant.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnonnull-compare"
char* strdup(const char* text) noexcept {
    quon_check(text);
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(memmgr_heap_malloc(size));
    memcpy(copy, text, size);
    return copy;
}
#pragma GCC diagnostic pop

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
    if(!memmgr_alignment_is_valid(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
    *result = memmgr_heap_malloc_aligned(size, alignment);
    return 0;
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    if(!memmgr_alignment_is_valid(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    return memmgr_heap_malloc_aligned(size, alignment);
}

void* memalign(size_t alignment, size_t size) noexcept {
    return aligned_alloc(alignment, size);
}

void* valloc(size_t size) noexcept {
    return memmgr_heap_malloc_aligned(size, memmgr_page_size());
}

void* pvalloc(size_t size) noexcept {
    const size_t page = memmgr_page_size();
    return memmgr_heap_malloc_aligned((size + page - 1) & ~(page - 1), page);
}

size_t malloc_usable_size(void* pointer) noexcept {
    return memmgr_heap_usable_size(pointer);
}

} // extern "C"
