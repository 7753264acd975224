// Heap allocation counter for the benchmarks: linking alloc_counter.cc
// replaces the global operator new/delete with malloc/free wrappers that
// count every allocation, so a benchmark can report allocations per call.
// Single-threaded use only.
#pragma once

#include <cstddef>

namespace tolvarent {

// The number of allocations made through operator new since the start.
size_t heapAllocations();

}  // namespace tolvarent
