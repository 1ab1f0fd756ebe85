// An allocator whose fresh memory is already zero, so that a large transparent
// canvas costs one calloc and no fill pass. Elements are default-constructed as
// "leave the zero bytes alone"; destroyed elements are zeroed again, so memory
// outside the live range is always zero and later growth stays zero-filled.
#pragma once

#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
struct ZeroAllocator {
    static_assert(std::is_trivially_copyable_v<T>, "ZeroAllocator holds plain values only");
    using value_type = T;

    ZeroAllocator() noexcept = default;
    template <typename U>
    ZeroAllocator(const ZeroAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n == 0) n = 1;
        void* p = std::calloc(n, sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <typename U>
    void construct(U*) noexcept {}
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    void destroy(U* p) noexcept {
        *p = U{};
    }

    template <typename U>
    friend bool operator==(const ZeroAllocator&, const ZeroAllocator<U>&) noexcept {
        return true;
    }
};
