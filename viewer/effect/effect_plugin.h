// Image effects: constant descriptors, the operations a caller drives them
// with, and the process-wide registry the viewer fills at start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "viewer/math/vec.h"

class shader;

// What the caller hands to an effect's render: render uses the first member
// and calls `draw` with it.
struct effect_host {
  void* user;
  void* reserved[4];
  void (*draw)(void* user, bool);
};
static_assert(offsetof(effect_host, draw) == 5 * sizeof(void*), "draw is the sixth member");

struct effect_ops {
  void* (*create)();
  int (*init)(void* context);
  int (*set_params)(void* context, int);  // null for effects without parameters
  int (*render)(void* context, effect_host* host, const unsigned* textures, unsigned count);
  int (*reserved5)();
  int (*reserved6)();
  void (*destroy)(void* context);
};

// Range of one parameter; T is float or vorn::vec2.
template <class T>
struct effect_param_range_t {
  uint32_t flags;  // 1: min and max bound the value
  T min;
  T max;
  T default_value;
  T step;
};
using effect_param_range_f = effect_param_range_t<float>;
using effect_param_range_v2 = effect_param_range_t<vorn::vec2>;

struct effect_param {
  unsigned components;  // 1 float (range is effect_param_range_f), 2 vec2 (effect_param_range_v2)
  const void* range;
  uint32_t offset;  // in the parameter block
  uint32_t size;
};

struct effect_plugin {
  const char* name;
  const effect_ops* ops;
  unsigned param_count;
  const effect_param* params;  // null when there are none
  unsigned param_block_size;
};

// The registry: descriptors in registration order, never owned.
struct effect_plugin_group {
  std::vector<const effect_plugin*> plugins;
};
effect_plugin_group& effect_plugins();

// Holder of one running effect; destroys its context through its ops.
struct EffectItem {
  EffectItem() = default;
  ~EffectItem() {
    if (ops) ops->destroy(context);
  }
  EffectItem(const EffectItem&) = delete;
  EffectItem& operator=(const EffectItem&) = delete;
  void* context = nullptr;
  const effect_ops* ops = nullptr;
};

// Appends "lum", "lum_avg", "reverse" and "radial_blur", in this order; 0.
int register_effect_plugins();

// Compiles one stage from exactly the bytes of a file; -1 when the file does
// not open or is too large, else what shader::set_shader returns.
int load_effect_shader_file(shader* s, unsigned type, const char* path);

// The four descriptors.
extern const effect_plugin effect_reverse;
extern const effect_plugin effect_lum;
extern const effect_plugin effect_lum_avg;
extern const effect_plugin effect_radial_blur;

// Where the effects' shader files are, relative to the working directory.
inline constexpr const char* effect_shader_dir = "../bin/effect_shader/";
