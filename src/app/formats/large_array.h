// Memory for the large arrays of a conversion (grids of tens of millions of cells) taken
// straight from the kernel with huge pages asked for: far fewer page faults and TLB misses
// than 4 KiB pages give for grids that are read many rows apart.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

namespace tolm {

// Allocates n bytes of zeroed memory; null when none is to be had.
void* allocateLarge(size_t bytes);
void freeLarge(void* p, size_t bytes);
// Writes to every page of [p, p + bytes) on several threads: the kernel's zeroing of fresh
// pages, slow in some virtual machines, is then shared out instead of falling on the one thread
// that fills the memory later.
void touchPagesInParallel(void* p, size_t bytes);

// An array of trivially copyable elements, zeroed when allocated.
template <class T>
struct LargeArray {
    static_assert(std::is_trivially_copyable_v<T>, "raw memory holds trivially copyable elements only");
    T* data = nullptr;
    size_t size = 0;

    LargeArray() = default;
    LargeArray(const LargeArray&) = delete;
    LargeArray& operator=(const LargeArray&) = delete;
    LargeArray(LargeArray&& o) noexcept : data(o.data), size(o.size) { o.data = nullptr, o.size = 0; }
    LargeArray& operator=(LargeArray&& o) noexcept {
        if (this != &o) {
            release();
            data = o.data;
            size = o.size;
            o.data = nullptr;
            o.size = 0;
        }
        return *this;
    }
    ~LargeArray() { release(); }

    // Throws std::bad_alloc when the memory cannot be had.
    void allocate(size_t n) {
        release();
        if (n == 0) return;
        data = static_cast<T*>(allocateLarge(n * sizeof(T)));
        if (!data) throw std::bad_alloc();
        size = n;
    }
    void release() {
        if (data) freeLarge(data, size * sizeof(T));
        data = nullptr;
        size = 0;
    }
    T& operator[](size_t i) { return data[i]; }
    const T& operator[](size_t i) const { return data[i]; }
};

}  // namespace tolm
