/*
 * Counts every operator new call in a plain global, backing new and delete with malloc and free.
 */
#include "bench/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {

size_t gAllocations = 0;

}  // namespace

namespace tolvarent {

size_t heapAllocations() { return gAllocations; }

}  // namespace tolvarent

void* operator new(size_t size) {
  ++gAllocations;
  // A zero-byte request asks malloc for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
