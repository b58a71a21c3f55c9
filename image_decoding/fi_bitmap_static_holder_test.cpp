// A holder with static storage: built before the first load (so before anything that load
// builds), destroyed at exit after all of it, still holding its picture, which it then hands
// back for reuse. Under the address
// sanitizer, anything it touches at exit that is gone already ends this program with an error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fi_bitmap.h"

namespace {

FiBitmap held;

}  // namespace

int main() {
  char folder[] = "/tmp/fi_bitmap_static_holder.XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 2;
  const std::string file = std::string(folder) + "/one.ppm";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    const char ppm[] = "P6\n1 1\n255\n\xff\x00\x00";
    std::fwrite(ppm, 1, sizeof ppm - 1, f);
    std::fclose(f);
  }
  // Loaded more than once: each load hands the picture before to the pool for reuse.
  int loaded = 0;
  for (int i = 0; i < 3 && loaded == 0; ++i) loaded = held.load(file.c_str(), true);
  ::unlink(file.c_str());
  ::rmdir(folder);
  if (loaded != 0) {
    std::fprintf(stderr, "the load failed: %s\n", held.error().c_str());
    return 1;
  }
  return 0;  // held unloads after every other static has gone
}
