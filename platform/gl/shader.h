// One GLSL program: compiles stages into it, links it, makes it current and
// sets uniforms by name through a sorted cache of uniform locations.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class shader {
 public:
  struct uniform_entry {
    const char* name;  // points into name_pool
    int location;      // -1 is cached like any other location
  };

  shader();
  ~shader();
  shader(const shader&) = delete;
  shader& operator=(const shader&) = delete;

  unsigned id() const { return program; }
  // Compiles `length` bytes of `source` as one stage (GL_VERTEX_SHADER,
  // GL_FRAGMENT_SHADER) and attaches it: 0, or -1 when it does not compile.
  int set_shader(unsigned type, const char* source, unsigned length);
  // The compile steps alone, for revisions that report differently: 0 compiled and
  // attached; -1 not compiled, the driver's log (maybe empty) in `log`; -2 no stage object.
  int compile_stage(unsigned type, const char* source, unsigned length, std::string& log);
  // 0 when linked, -1 otherwise.
  int link();
  // The driver's log of the last link (maybe empty).
  std::string link_log() const;
  // Detaches the stages and empties the cache; the program object stays.
  int reset();
  // Makes the program current only when it is linked; always 0.
  int bind();
  int unbind();
  int get_uniform_location(const char* name);
  void bind_attrib_location(int index, const char* name);

  // Location -1 looks the name up; a negative result sets nothing and gives false.
  bool set_uniform1f(const char* name, float x, int location = -1);
  bool set_uniform2f(const char* name, float x, float y, int location = -1);
  bool set_uniform3f(const char* name, float x, float y, float z, int location = -1);
  bool set_uniform4f(const char* name, float x, float y, float z, float w, int location = -1);
  bool set_uniform1i(const char* name, int x, int location = -1);
  bool set_uniform2i(const char* name, int x, int y, int location = -1);
  bool set_uniform3i(const char* name, int x, int y, int z, int location = -1);
  bool set_uniform4i(const char* name, int x, int y, int z, int w, int location = -1);
  bool set_uniform1ui(const char* name, unsigned x, int location = -1);
  bool set_uniform2ui(const char* name, unsigned x, unsigned y, int location = -1);
  bool set_uniform3ui(const char* name, unsigned x, unsigned y, unsigned z, int location = -1);
  bool set_uniform4ui(const char* name, unsigned x, unsigned y, unsigned z, unsigned w, int location = -1);
  bool set_uniform_matrix2fv(const char* name, int count, unsigned char transpose, const float* values,
                             int location = -1);
  bool set_uniform_matrix3fv(const char* name, int count, unsigned char transpose, const float* values,
                             int location = -1);
  bool set_uniform_matrix4fv(const char* name, int count, unsigned char transpose, const float* values,
                             int location = -1);

  std::vector<uniform_entry> uniform_cache;  // sorted in strcmp order
  bool linked = false;
  unsigned program = 0;
  char* name_pool = nullptr;
  std::size_t pool_used = 0;
  std::size_t pool_capacity = 0;

 private:
  int resolve(const char* name, int location) { return location == -1 ? get_uniform_location(name) : location; }
  void free_pool();
};
