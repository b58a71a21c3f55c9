/*
 * Keeps the process-wide plugin group in a boost singleton, fills it with the four built-in
 * effects, and reads shader source files into a shader.
 */
#include "effect_plugin.h"

#include <boost/serialization/singleton.hpp>

#include <cstdio>
#include <limits>
#include <memory>

#include "platform/gl/shader.h"

effect_plugin_group& effect_plugins() {
  return boost::serialization::singleton<effect_plugin_group>::get_mutable_instance();
}

// Each call appends the four plugins again; it always returns 0.
int register_effect_plugins() {
  std::vector<const effect_plugin*>& plugins = effect_plugins().plugins;
  for (const effect_plugin* p : {&effect_lum, &effect_lum_avg, &effect_reverse, &effect_radial_blur})
    plugins.push_back(p);
  return 0;
}

int load_effect_shader_file(shader* s, unsigned type, const char* path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file) return -1;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(file.get());
  // The size cap keeps n + 2 within unsigned.
  if (size < 0 || static_cast<unsigned long>(size) > std::numeric_limits<unsigned>::max() - 2u) return -1;
  std::rewind(file.get());
  const size_t n = static_cast<size_t>(size);
  // The value-initialized buffer has two extra zero bytes, so the text is always NUL-terminated.
  std::unique_ptr<char[]> text(new char[n + 2]());
  if (std::fread(text.get(), 1, n, file.get()) != n) return -1;
  // Returns -1 on an open, seek, size or read failure, otherwise the result of set_shader.
  return s->set_shader(type, text.get(), static_cast<unsigned>(n));
}
