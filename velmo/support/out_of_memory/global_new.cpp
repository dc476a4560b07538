// The program's global operator new and delete: a failed allocation ends the
// process through allocation_failed instead of throwing std::bad_alloc, whose
// unwinding would run destructors and end in std::terminate. Linked into the
// shell's executables only (an object library, so that no archive order decides
// whether it replaces the standard library's).
//
// The nothrow forms keep their contract (nullptr on failure): their callers,
// such as std::stable_sort's temporary buffer, have a fallback. Every form
// allocates with malloc and releases with free so that new and delete always
// pair (sanitizers check the pairing).
#include <cstdlib>
#include <new>

#include "velmo/support/out_of_memory.h"

namespace {

// [new.delete.single]: call the installed new-handler and retry while there is
// one; without one the allocation has failed.
void* allocate(std::size_t size, std::size_t alignment, std::nothrow_t const* nothrow) noexcept {
  const std::size_t bytes = size == 0 ? 1 : size;
  for (;;) {
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
      p = std::malloc(bytes);
    } else if (::posix_memalign(&p, alignment, bytes) != 0) {
      p = nullptr;
    }
    if (p) {
      return p;
    }
    const std::new_handler handler = std::get_new_handler();
    if (!handler) {
      if (nothrow) {
        return nullptr;
      }
      velmo::support::allocation_failed(size);
    }
    // A new-handler that throws would unwind through us: not allowed here.
    handler();
  }
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size, 0, nullptr);
}
void* operator new[](std::size_t size) {
  return allocate(size, 0, nullptr);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment), nullptr);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment), nullptr);
}
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  return allocate(size, 0, &tag);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return allocate(size, 0, &tag);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment), &tag);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment), &tag);
}

void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
