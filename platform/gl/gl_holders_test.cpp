// Holders delete their object once; binders bind for a scope and bind 0 at its end.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GL/glx.h>

#include <cstring>
#include <stdexcept>

#include "platform/gl/gl_holders.h"
#include "platform/gl/shader.h"
#include "platform/gl/testing/gl_test_support.h"

namespace {

using HolderTest = gl_test::GLTest;

// Starts at -1 so that a query which writes nothing is not mistaken for binding 0.
GLint get_int(GLenum name) {
  GLint v = -1;
  glGetIntegerv(name, &v);
  return v;
}

// Names become textures once bound.
void touch(glTex2DArray& array) {
  // glGenTextures only reserves names, and glIsTexture turns true only after a first bind, so each
  // name is bound once before the test checks it.
  for (unsigned i = 0; i < array.count; ++i) glBindTexture(GL_TEXTURE_2D, array.at(i));
  glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(HolderTest, TextureArrayCreateReplacesItsNames) {
  glTex2DArray array;
  array.create(2);
  touch(array);
  const GLuint old0 = array.at(0), old1 = array.at(1);
  ASSERT_TRUE(glIsTexture(old0) && glIsTexture(old1));
  // create() on a non-empty array releases first, so both old names must be deleted before the
  // four new ones are generated.
  array.create(4);
  EXPECT_FALSE(glIsTexture(old0));
  EXPECT_FALSE(glIsTexture(old1));
  ASSERT_EQ(array.count, 4u);
  for (unsigned i = 0; i < 4; ++i) EXPECT_NE(array.at(i), 0u);
  // A count of 0 releases and then returns before allocating, which leaves ids null and count 0.
  array.create(0);
  EXPECT_EQ(array.count, 0u);
  EXPECT_EQ(array.ids, nullptr);
  array.release();  // nothing to delete
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(HolderTest, ReleasingTwiceDeletesOnce) {
  gl_buffer buffer;
  glGenBuffers(1, &buffer.id);
  glBindBuffer(GL_ARRAY_BUFFER, buffer.id);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  const GLuint id = buffer.id;
  buffer.release();
  EXPECT_EQ(buffer.id, 0u);
  EXPECT_FALSE(glIsBuffer(id));
  // A name handed out again after the delete must survive the second release.
  gl_buffer other;
  glGenBuffers(1, &other.id);
  glBindBuffer(GL_ARRAY_BUFFER, other.id);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // id is already 0 after the first release, so no deleter runs. GL may have handed the same name
  // to `other`, and glIsBuffer confirms that it still exists.
  buffer.release();
  EXPECT_TRUE(glIsBuffer(other.id));

  gl_framebuffer fbo;
  glGenFramebuffers(1, &fbo.id);
  // The framebuffer and vertex-array holders share the buffer holder's macro body, and a double
  // release must raise no GL error for them either.
  fbo.release();
  fbo.release();
  glVtxObj vao;
  glGenVertexArrays(1, &vao.id);
  vao.release();
  vao.release();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(HolderTest, TextureBinderUsesItsUnitAndLeavesItActive) {
  glTex2DArray array;
  array.create(4);
  // Starting from unit 0 shows that the binder itself switches the active unit.
  glActiveTexture(GL_TEXTURE0);
  {
    gl_detail::binder_slot scope;
    gl_detail::make_texture_binder(scope, array, 2);
    // glTexBinder uses its unit as the index into the array, so unit 2 gets array name 2.
    EXPECT_EQ(get_int(GL_ACTIVE_TEXTURE), GL_TEXTURE2);
    EXPECT_EQ(get_int(GL_TEXTURE_BINDING_2D), static_cast<GLint>(array.at(2)));
  }
  // The destructor binds 0 on unit 2 but never switches back, so unit 2 stays active. The test
  // restores unit 0 by hand.
  EXPECT_EQ(get_int(GL_ACTIVE_TEXTURE), GL_TEXTURE2);
  EXPECT_EQ(get_int(GL_TEXTURE_BINDING_2D), 0);
  glActiveTexture(GL_TEXTURE0);
}

TEST_F(HolderTest, ShaderBinderOnUnlinkedProgramStillUnbinds) {
  shader linked_program;
  const char* vs = "#version 150\nin vec4 p; void main() { gl_Position = p; }\n";
  const char* fs = "#version 150\nout vec4 c; void main() { c = vec4(1.0); }\n";
  ASSERT_EQ(linked_program.set_shader(GL_VERTEX_SHADER, vs, static_cast<unsigned>(strlen(vs))), 0);
  ASSERT_EQ(linked_program.set_shader(GL_FRAGMENT_SHADER, fs, static_cast<unsigned>(strlen(fs))), 0);
  ASSERT_EQ(linked_program.link(), 0);
  glUseProgram(linked_program.id());

  shader unlinked;
  {
    gl_detail::binder_slot scope;
    gl_detail::make_shader_binder(scope, unlinked);
    // bind() skips glUseProgram because `unlinked` has never linked, so the program made current
    // above stays current.
    EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), static_cast<GLint>(linked_program.id()));  // no glUseProgram
  }
  // unbind() calls glUseProgram(0) whatever the link state, so the end of the scope clears even a
  // program the binder never installed.
  EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), 0);
}

TEST_F(HolderTest, ExceptionInsideTheScopeStillUnbinds) {
  gl_buffer buffer;
  glGenBuffers(1, &buffer.id);
  gl_framebuffer fbo;
  glGenFramebuffers(1, &fbo.id);
  try {
    // Unwinding destroys both slots in reverse order, so the framebuffer binding is reset before
    // the array-buffer binding.
    gl_detail::binder_slot buffer_scope;
    gl_detail::make_buffer_binder(buffer_scope, buffer, GL_ARRAY_BUFFER);
    gl_detail::binder_slot fbo_scope;
    gl_detail::make_framebuffer_binder(fbo_scope, fbo);
    EXPECT_EQ(get_int(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(buffer.id));
    EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(fbo.id));
    throw std::runtime_error("draw failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(get_int(GL_ARRAY_BUFFER_BINDING), 0);
  EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), 0);
}

TEST_F(HolderTest, ContextBinderMakesCurrentAndLeavesItCurrent) {
  gl_test::test_window other_window;
  ogl_shared_context other;
  ASSERT_EQ(create_gl_context(other, other_window.native()), 0);
  // `context` is made current first, so the binder has a different context to switch away from.
  ASSERT_EQ(context.bind(), 0);
  {
    gl_detail::binder_slot scope;
    gl_detail::make_context_binder(scope, other);
    EXPECT_EQ(glXGetCurrentContext(), other.context);
  }
  // The end of the scope ran the context's unbind(), and `other` is still current afterwards.
  EXPECT_EQ(glXGetCurrentContext(), other.context);
  other.release();
  // `other` is gone, so `context` is bound again to give later GL calls a current context.
  ASSERT_EQ(context.bind(), 0);
}

TEST(ZeroFill, ClearsEveryByte) {
  struct record {
    int a;
    char b[7];
    double c;
  } r;
  // Filling with 0xAB first means that any byte zero_fill missed, padding included, would show as
  // nonzero.
  std::memset(&r, 0xAB, sizeof r);
  record& same = zero_fill(r);
  // zero_fill returns the same object rather than a copy.
  EXPECT_EQ(&same, &r);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&r);
  for (size_t i = 0; i < sizeof r; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

}  // namespace
