/*
 * Implements TexBuffer::resize: frees the block on zero or on sizes past 32 bits, and replaces it
 * only to grow.
 */
#include "pipeline_interface.h"

#include <limits>
#include <new>

int TexBuffer::resize(uint64_t n) {
  if (n == 0 || n > std::numeric_limits<uint32_t>::max()) {
    delete[] data;
    data = nullptr;
    size = 0;
    return n == 0 ? 0 : -1;
  }
  if (n <= size) return 0;
  delete[] data;
  data = new (std::nothrow) uint8_t[n];
  size = data ? static_cast<uint32_t>(n) : 0;
  return data ? 0 : -1;
}
