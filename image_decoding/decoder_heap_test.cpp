// The decoder's warmed heap serves a picture's allocations from pages it already has. A plain
// program, built like the decoder without the sanitizers: their allocator ignores the heap's
// settings. Exits 0 when it holds, 1 with the reason otherwise.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "image_decoder_allocations.h"

namespace {

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Allocates and writes every page of a block, as FreeImage's bitmap for a picture is; the page
// faults that took.
long faults_to_fill(size_t bytes) {
  const long before = minor_faults();
  auto* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) return -1;
  std::memset(block, 7, bytes);
  volatile char kept = block[bytes / 2];
  (void)kept;
  std::free(block);
  return minor_faults() - before;
}

}  // namespace

int main() {
  constexpr size_t kWarm = size_t{16} << 20;
  // A 1920 x 1080 picture at 24 bits a pixel, and its 32-bit copy.
  constexpr size_t kBitmap = size_t{1920} * 1080 * 3 + 64, kCopy = size_t{1920} * 1080 * 4 + 64;
  vorn::decoder::WarmHeap(kWarm);
  const long page = ::sysconf(_SC_PAGESIZE);
  // A few faults for the allocator's own bookkeeping; a block not warmed takes one a page.
  const long most = 16;
  for (const size_t bytes : {kBitmap, kCopy}) {
    const long faults = faults_to_fill(bytes);
    if (faults < 0 || faults > most) {
      std::fprintf(stderr, "filling %zu bytes after warming %zu took %ld page faults (%zu pages; at most %ld expected)\n",
                   bytes, kWarm, faults, bytes / static_cast<size_t>(page), most);
      return 1;
    }
  }
  // Both at once, as the decode holds them.
  const long before = minor_faults();
  void* bitmap = std::malloc(kBitmap);
  void* copy = std::malloc(kCopy);
  if (bitmap == nullptr || copy == nullptr) return 1;
  std::memset(bitmap, 1, kBitmap);
  std::memset(copy, 2, kCopy);
  const long both = minor_faults() - before;
  volatile char kept = static_cast<const char*>(copy)[kCopy - 1] + static_cast<const char*>(bitmap)[0];
  (void)kept;
  std::free(copy);
  std::free(bitmap);
  if (both > most) {
    std::fprintf(stderr, "a picture and its copy took %ld page faults after warming %zu bytes\n", both, kWarm);
    return 1;
  }
  return 0;
}
