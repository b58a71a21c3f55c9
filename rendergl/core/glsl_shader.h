// A gl_shader behind the Shader interface of the plug-ins.
#pragma once

#include "gl_shader.h"
#include "rendergl/interface/render_records.h"

// Holds its program by value and frees itself in Release, so instances must come from new and must
// not be used after Release.
class GLSLShader final : public Shader {
 public:
  // Makes the program object: a context must be current.
  GLSLShader() = default;
  ~GLSLShader() = default;

  // Returns the link's result: 0 linked, -1 not.
  int Build(const ShaderStage* stages, int count) override;
  int DetachAll() override;
  int Release() override;
  int BindAttribLocation(int index, const char* name) override;
  int Use() override;
  int Unuse() override;
  // Fills an interface slot and does nothing.
  int Reserved7() override { return 0; }
  // location -1 looks the name up; values holds count elements of components values each, with
  // components from 1 to 4.
  int SetUniformUintArray(const char* name, int components, const unsigned* values, int count,
                          int location) override;
  int SetUniformIntArray(const char* name, int components, const int* values, int count, int location) override;
  int SetUniformFloatArray(const char* name, int components, const float* values, int count,
                           int location) override;
  // Sends one element, using the first components values of x, y, z and w.
  int SetUniformUint(const char* name, int components, unsigned x, unsigned y, unsigned z, unsigned w,
                     int location) override;
  int SetUniformInt(const char* name, int components, int x, int y, int z, int w, int location) override;
  int SetUniformFloat(const char* name, int components, float x, float y, float z, float w, int location) override;
  // dimension 2, 3 or 4 selects a square matrix; transpose is passed to the GL as it is.
  int SetUniformMatrix(const char* name, int dimension, bool transpose, const float* values, int count,
                       int location) override;
  int CheckError() override;
  int GetUniformLocation(const char* name) override;

  gl_shader program;

 private:
  // -1 as given is looked up through GetUniformLocation; a negative result means "no uniform".
  int locate(const char* name, int location);
  template <class Set>
  int set_array(const char* name, int location, const void* values, int count, Set set);
};
