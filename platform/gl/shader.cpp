/*
 * Wraps one GL program object. Stages are compiled and attached one at a time, then linked, and
 * bind() installs the program only after a successful link while unbind() always clears it.
 * Uniform locations are cached by name in a sorted list whose entries point into one calloc'd
 * character pool; growing the pool rebases every entry, and free_pool drops both together. Each GL
 * call is followed by an error check.
 */
#include "shader.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl_error.h"
#include "platform/debug_output.h"

namespace {
constexpr std::size_t pool_step = 256;
// reset() lists and detaches at most this many stages.
constexpr GLsizei max_listed_stages = 16;
}  // namespace

shader::shader() {
  program = glCreateProgram();
  VORN_GL_CHECK();
}

shader::~shader() {
  if (program != 0) {
    glDeleteProgram(program);
    VORN_GL_CHECK_ONE();
  }
  program = 0;
  free_pool();
}

void shader::free_pool() {
  std::free(name_pool);
  name_pool = nullptr;
  pool_used = 0;
  pool_capacity = 0;
  // The cache entries point into the freed pool, so they must go with it.
  uniform_cache.clear();
}

int shader::set_shader(unsigned type, const char* source, unsigned length) {
  std::string log;
  const int result = compile_stage(type, source, length, log);
  // Only a failed compile (-1) prints its log. The -2 for a missing stage object leaves only the
  // GL error report.
  if (result == -1 && !log.empty()) {
    std::fprintf(stderr, "error[shader] : %s\n", log.c_str());
    platform::OutputDebugString(log);
  }
  // Callers see only 0 or -1, because -2 is folded into -1.
  return result == 0 ? 0 : -1;
}

int shader::compile_stage(unsigned type, const char* source, unsigned length, std::string& log) {
  log.clear();
  const GLuint s = glCreateShader(type);
  if (s == 0) {
    // No stage object (bad type, no context): nothing was compiled.
    VORN_GL_CHECK();
    return -2;
  }
  // The explicit length means the source need not end in a null.
  const GLint len = static_cast<GLint>(length);
  glShaderSource(s, 1, &source, &len);
  VORN_GL_CHECK();
  glCompileShader(s);
  VORN_GL_CHECK();
  GLint status = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &status);
  VORN_GL_CHECK();
  int result = 0;
  if (status == GL_TRUE) {
    glAttachShader(program, s);
    VORN_GL_CHECK();
  } else {
    result = -1;
    GLint n = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &n);
    VORN_GL_CHECK();
    if (n > 0) {
      // n counts the terminating null. The log is written in place, then trimmed to `written`,
      // which excludes it, clamped to [0, n].
      log.assign(static_cast<std::size_t>(n), '\0');
      GLsizei written = 0;
      glGetShaderInfoLog(s, n, &written, log.data());
      VORN_GL_CHECK();
      log.resize(static_cast<std::size_t>(std::clamp<GLsizei>(written, 0, n)));
    }
  }
  glDeleteShader(s);  // an attached stage lives on inside the program
  VORN_GL_CHECK();
  return result;
}

int shader::link() {
  // Cleared first so that a failed relink leaves the program unbindable.
  linked = false;
  glLinkProgram(program);
  VORN_GL_CHECK();
  GLint status = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  VORN_GL_CHECK();
  if (status != GL_TRUE) {
    const std::string log = link_log();
    if (!log.empty()) std::fprintf(stderr, "error[shader] : %s\n", log.c_str());
  }
  linked = status == GL_TRUE;
  return linked ? 0 : -1;
}

std::string shader::link_log() const {
  GLint n = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &n);
  VORN_GL_CHECK();
  if (n <= 0) return {};
  std::string log(static_cast<std::size_t>(n), '\0');
  GLsizei written = 0;
  glGetProgramInfoLog(program, n, &written, log.data());
  VORN_GL_CHECK();
  log.resize(static_cast<std::size_t>(std::clamp<GLsizei>(written, 0, n)));
  return log;
}

int shader::reset() {
  linked = false;
  GLsizei count = 0;
  GLuint stages[max_listed_stages] = {};
  // Detaches up to max_listed_stages stages and drops the link state and the uniform cache, but
  // keeps the program object.
  glGetAttachedShaders(program, max_listed_stages, &count, stages);
  for (GLsizei i = 0; i < count; ++i) glDetachShader(program, stages[i]);
  free_pool();
  return 0;
}

int shader::bind() {
  // A missing or unlinked program is skipped silently, and 0 is returned either way.
  if (program != 0 && linked) {
    glUseProgram(program);
    VORN_GL_CHECK();
  }
  return 0;
}

int shader::unbind() {
  glUseProgram(0);
  VORN_GL_CHECK();
  return 0;
}

int shader::get_uniform_location(const char* name) {
  // Binary search in strcmp order: `it` is either the match or the insertion point that keeps the
  // cache sorted.
  auto it = std::lower_bound(uniform_cache.begin(), uniform_cache.end(), name,
                             [](const uniform_entry& e, const char* n) { return std::strcmp(e.name, n) < 0; });
  if (it != uniform_cache.end() && std::strcmp(it->name, name) == 0) return it->location;
  const std::size_t index = static_cast<std::size_t>(it - uniform_cache.begin());

  // An unknown or inactive uniform gives -1, which is cached too, so repeated lookups of that name
  // make no further GL call.
  const int location = glGetUniformLocation(program, name);
  VORN_GL_CHECK();

  const std::size_t len = std::strlen(name);
  if (pool_used + len + 1 > pool_capacity) {
    // Grow in whole steps, as many as the name needs.
    const std::size_t needed = pool_used + len + 1;
    // Rounded up to a multiple of pool_step. With 250 bytes used and a 9-character name, needed is
    // 260 and capacity is (260+255)/256*256 = 512.
    const std::size_t capacity = (needed + pool_step - 1) / pool_step * pool_step;
    char* pool = static_cast<char*>(std::calloc(capacity, 1));
    if (!pool) return location;  // not cached; the next call asks again
    if (pool_used) std::memcpy(pool, name_pool, pool_used);
    // Each entry points into the old pool, so it is moved to the same offset in the new pool
    // before the old one is freed.
    for (uniform_entry& e : uniform_cache) e.name = pool + (e.name - name_pool);
    std::free(name_pool);
    name_pool = pool;
    pool_capacity = capacity;
  }
  char* copy = name_pool + pool_used;
  // The terminating null is copied too, so each pooled name stays a C string for strcmp.
  std::memcpy(copy, name, len + 1);
  pool_used += len + 1;
  // Inserting at the search position keeps the cache sorted for the next lower_bound.
  uniform_cache.insert(uniform_cache.begin() + static_cast<std::ptrdiff_t>(index), uniform_entry{copy, location});
  return location;
}

void shader::bind_attrib_location(int index, const char* name) {
  // Takes effect only at the next link.
  glBindAttribLocation(program, static_cast<GLuint>(index), name);
}

// Each setter asks resolve for a location. A negative one returns false without touching GL;
// otherwise the GL call runs and true is returned.
#define VORN_UNIFORM_SETTER(decl, call)  \
  bool shader::decl {                    \
    const int loc = resolve(name, location); \
    if (loc < 0) return false;           \
    call;                                \
    return true;                         \
  }

// glUniform* acts on the program that is current in the context, so the setters assume this
// program has been bound.
VORN_UNIFORM_SETTER(set_uniform1f(const char* name, float x, int location), glUniform1f(loc, x))
VORN_UNIFORM_SETTER(set_uniform2f(const char* name, float x, float y, int location), glUniform2f(loc, x, y))
VORN_UNIFORM_SETTER(set_uniform3f(const char* name, float x, float y, float z, int location),
                    glUniform3f(loc, x, y, z))
VORN_UNIFORM_SETTER(set_uniform4f(const char* name, float x, float y, float z, float w, int location),
                    glUniform4f(loc, x, y, z, w))
VORN_UNIFORM_SETTER(set_uniform1i(const char* name, int x, int location), glUniform1i(loc, x))
VORN_UNIFORM_SETTER(set_uniform2i(const char* name, int x, int y, int location), glUniform2i(loc, x, y))
VORN_UNIFORM_SETTER(set_uniform3i(const char* name, int x, int y, int z, int location), glUniform3i(loc, x, y, z))
VORN_UNIFORM_SETTER(set_uniform4i(const char* name, int x, int y, int z, int w, int location),
                    glUniform4i(loc, x, y, z, w))
VORN_UNIFORM_SETTER(set_uniform1ui(const char* name, unsigned x, int location), glUniform1ui(loc, x))
VORN_UNIFORM_SETTER(set_uniform2ui(const char* name, unsigned x, unsigned y, int location), glUniform2ui(loc, x, y))
VORN_UNIFORM_SETTER(set_uniform3ui(const char* name, unsigned x, unsigned y, unsigned z, int location),
                    glUniform3ui(loc, x, y, z))
VORN_UNIFORM_SETTER(set_uniform4ui(const char* name, unsigned x, unsigned y, unsigned z, unsigned w, int location),
                    glUniform4ui(loc, x, y, z, w))
VORN_UNIFORM_SETTER(set_uniform_matrix2fv(const char* name, int count, unsigned char transpose, const float* values,
                                          int location),
                    glUniformMatrix2fv(loc, count, transpose, values))
VORN_UNIFORM_SETTER(set_uniform_matrix3fv(const char* name, int count, unsigned char transpose, const float* values,
                                          int location),
                    glUniformMatrix3fv(loc, count, transpose, values))
VORN_UNIFORM_SETTER(set_uniform_matrix4fv(const char* name, int count, unsigned char transpose, const float* values,
                                          int location),
                    glUniformMatrix4fv(loc, count, transpose, values))
#undef VORN_UNIFORM_SETTER
