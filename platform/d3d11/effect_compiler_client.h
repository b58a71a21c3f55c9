// The caller's side of vorn_effect_compiler: an effect file's stage compiled in a process of its
// own, within limits of memory and time, whatever the text holds. Its answer is checked before
// it is believed; any way the compile ends gives a compile_result, with the reason in `errors`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/d3d11/hlsl_compiler.h"

namespace d3d11_gl {

struct effect_limits {
  uint64_t memory_bytes = uint64_t{1024} << 20;  // the compiler's address space
  double seconds = 10;                            // wall clock for one stage
  std::string program;                            // empty: vorn_effect_compiler beside this module
};

// Compiles `entry` of the text read from text_fd (a file open for reading, or a memfd) from its
// start. `file_name` names the text in messages.
compile_result compile_effect(int text_fd, std::string_view file_name, std::string_view entry, shader_stage stage,
                              const effect_limits& limits = {});

// The same for a text in memory, handed to the compiler in a sealed memfd.
compile_result compile_hlsl(std::string_view source, std::string_view file_name, std::string_view entry,
                            shader_stage stage, const effect_limits& limits = {});

// Starts a compiler ahead of the first compile, so that its start overlaps the caller's work.
// After a stage that compiled, its compiler waits for the next stage until it is ended.
void start_effect_compiler();
void end_effect_compiler();

// A compiler started ahead of the first compile and ended at end() or when this goes, on
// whichever way its caller leaves: none waits on once its caller is done compiling.
class early_effect_compiler {
 public:
  early_effect_compiler() { start_effect_compiler(); }
  ~early_effect_compiler() { end_effect_compiler(); }
  early_effect_compiler(const early_effect_compiler&) = delete;
  early_effect_compiler& operator=(const early_effect_compiler&) = delete;
  void end() { end_effect_compiler(); }
};

}  // namespace d3d11_gl
