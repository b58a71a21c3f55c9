/*
 * Implements the plug-ins' Shader interface by forwarding to a gl_shader. Build compiles the
 * stages and links them, and uniforms are set on the program bound by Use. Every uniform setter
 * funnels into set_array, which resolves the location, rejects a null array and runs the GL call
 * picked by component count. Most methods return 0 whatever VORN_GL_CHECK finds.
 */
#include "glsl_shader.h"

#include <GL/glew.h>

#include <cstring>

#include "platform/debug_output.h"
#include "platform/gl/gl_error.h"

int GLSLShader::Build(const ShaderStage* stages, int count) {
  static constexpr GLenum types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  // Only the first two entries are read, index 0 as the vertex stage and index 1 as the fragment
  // stage. A null text or an unknown kind skips that stage, and compile results are not checked
  // here, so a failure shows only in the link's result.
  for (int i = 0; stages && i < count && i < 2; ++i) {
    const ShaderStage& s = stages[i];
    if (!s.text) continue;
    if (s.kind == shader_stage_source)
      program.set_shader(types[i], s.text, static_cast<unsigned>(std::strlen(s.text)));
    else if (s.kind == shader_stage_file)
      program.set_shader_from_file(types[i], s.text);
  }
  return program.link_reported();
}

int GLSLShader::DetachAll() {
  program.reset();
  return 0;
}

int GLSLShader::Release() {
  program.reset();
  // After this returns, the caller's pointer is dangling; the object must have been made with new.
  delete this;  // the program object goes with its holder
  return 0;
}

int GLSLShader::BindAttribLocation(int index, const char* name) {
  if (name) program.bind_attrib_location(index, name);
  return 0;
}

int GLSLShader::Use() {
  program.bind();
  VORN_GL_CHECK();
  return 0;
}

int GLSLShader::Unuse() {
  program.unbind();
  return 0;
}

int GLSLShader::CheckError() {
  VORN_GL_CHECK();
  return 0;
}

int GLSLShader::GetUniformLocation(const char* name) {
  if (!name) return -1;
  const int location = program.get_uniform_location(name);
  VORN_GL_CHECK();
  return location;
}

// Any location other than -1, other negatives included, is used as given.
int GLSLShader::locate(const char* name, int location) { return location == -1 ? GetUniformLocation(name) : location; }

template <class Set>
int GLSLShader::set_array(const char* name, int location, const void* values, int count, Set set) {
  const int loc = locate(name, location);
  if (loc < 0) return -1;
  // The GL would read through a null array.
  if (!values && count > 0) {
    platform::DebugPrintf("Shader: no values for uniform %s\n", name ? name : "(unnamed)");
    return -1;
  }
  set(loc);
  VORN_GL_CHECK();
  return 0;
}

// Dispatches one argument list to the call for n components; any other n sets nothing, and the
// caller still returns 0.
#define VORN_BY_COMPONENTS(n, f1, f2, f3, f4, ...) \
  switch (n) {                                     \
    case 1: f1(__VA_ARGS__); break;                \
    case 2: f2(__VA_ARGS__); break;                \
    case 3: f3(__VA_ARGS__); break;                \
    case 4: f4(__VA_ARGS__); break;                \
    default: break;                                \
  }

int GLSLShader::SetUniformUintArray(const char* name, int components, const unsigned* values, int count,
                                    int location) {
  // count is the number of elements, each of components values: count 3 with components 2 reads
  // six unsigned values.
  return set_array(name, location, values, count, [&](int loc) {
    VORN_BY_COMPONENTS(components, glUniform1uiv, glUniform2uiv, glUniform3uiv, glUniform4uiv, loc, count, values)
  });
}

int GLSLShader::SetUniformIntArray(const char* name, int components, const int* values, int count, int location) {
  return set_array(name, location, values, count, [&](int loc) {
    VORN_BY_COMPONENTS(components, glUniform1iv, glUniform2iv, glUniform3iv, glUniform4iv, loc, count, values)
  });
}

int GLSLShader::SetUniformFloatArray(const char* name, int components, const float* values, int count,
                                     int location) {
  return set_array(name, location, values, count, [&](int loc) {
    VORN_BY_COMPONENTS(components, glUniform1fv, glUniform2fv, glUniform3fv, glUniform4fv, loc, count, values)
  });
}

int GLSLShader::SetUniformMatrix(const char* name, int dimension, bool transpose, const float* values, int count,
                                 int location) {
  const GLboolean t = transpose ? GL_TRUE : GL_FALSE;
  return set_array(name, location, values, count, [&](int loc) {
    // Only square matrices of dimension 2, 3 or 4 are sent; each of the count matrices takes
    // dimension squared floats.
    switch (dimension) {
      case 2: glUniformMatrix2fv(loc, count, t, values); break;
      case 3: glUniformMatrix3fv(loc, count, t, values); break;
      case 4: glUniformMatrix4fv(loc, count, t, values); break;
      default: break;
    }
  });
}

int GLSLShader::SetUniformUint(const char* name, int components, unsigned x, unsigned y, unsigned z, unsigned w,
                               int location) {
  // One element of four values, of which only the first components are read: SetUniformUint(name,
  // 2, 5, 6, 0, 0, -1) sends 5 and 6.
  const unsigned v[4] = {x, y, z, w};
  return SetUniformUintArray(name, components, v, 1, location);
}

int GLSLShader::SetUniformInt(const char* name, int components, int x, int y, int z, int w, int location) {
  const int v[4] = {x, y, z, w};
  return SetUniformIntArray(name, components, v, 1, location);
}

int GLSLShader::SetUniformFloat(const char* name, int components, float x, float y, float z, float w,
                                int location) {
  const float v[4] = {x, y, z, w};
  return SetUniformFloatArray(name, components, v, 1, location);
}
