// The GLSL program wrapper: compile and link results, the uniform cache and its name pool.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/gl/shader.h"
#include "platform/gl/testing/gl_test_support.h"

namespace {

// The vertex stage only passes attr_vertex through. build() binds that attribute to index 0 before
// linking, because an attribute binding takes effect only at link time.
constexpr const char* vertex_text =
    "#version 150\n"
    "in vec4 attr_vertex;\n"
    "void main() { gl_Position = attr_vertex; }\n";

// Uniforms u0 .. u39 (each used, so none is optimised away) and a few shapes.
std::string fragment_text() {
  // Declares forty float uniforms plus one of each of the vec2, ivec3, uvec4 and mat4 kinds the
  // typed setters are tested on. Every uniform feeds the output colour, so the linker keeps all of
  // them active and each has a location.
  std::string s = "#version 150\nout vec4 colour;\n";
  for (int i = 0; i < 40; ++i) s += "uniform float u" + std::to_string(i) + ";\n";
  s += "uniform vec2 v2;\nuniform ivec3 i3;\nuniform uvec4 w4;\nuniform mat4 m4;\n";
  s += "void main() { float sum = 0.0;\n";
  for (int i = 0; i < 40; ++i) s += "sum += u" + std::to_string(i) + ";\n";
  s += "colour = m4 * vec4(sum + v2.x + float(i3.y) + float(w4.z));\n}\n";
  return s;
}

int compile(shader& s, unsigned type, const std::string& text) {
  // The length is passed from the string's size, so set_shader never has to search the source for
  // a terminator.
  return s.set_shader(type, text.data(), static_cast<unsigned>(text.size()));
}

// Counts the driver lookups the cache lets through.
int& lookups() {
  // One counter shared by all tests. SetUp sets it back to 0 before each test body runs.
  static int n = 0;
  return n;
}
PFNGLGETUNIFORMLOCATIONPROC& real_lookup() {
  static PFNGLGETUNIFORMLOCATIONPROC fn = nullptr;
  return fn;
}
// Installed in GLEW's glGetUniformLocation pointer, so every lookup the shader makes counts once
// and then still reaches the driver through the saved pointer.
GLint GLAPIENTRY counting_lookup(GLuint program, const GLchar* name) {
  ++lookups();
  return real_lookup()(program, name);
}

class ShaderTest : public gl_test::GLTest {
 protected:
  void SetUp() override {
    gl_test::GLTest::SetUp();
    // The driver's function is saved before the pointer is replaced, so TearDown can put it back.
    // The GLEW pointer is process-wide, and leaving it replaced would affect every later test.
    real_lookup() = __glewGetUniformLocation;
    __glewGetUniformLocation = counting_lookup;
    lookups() = 0;
  }
  void TearDown() override {
    // Restored while the context is still current, before the base TearDown releases it.
    __glewGetUniformLocation = real_lookup();
    gl_test::GLTest::TearDown();
  }
  void build(shader& s) {
    ASSERT_EQ(compile(s, GL_VERTEX_SHADER, vertex_text), 0);
    ASSERT_EQ(compile(s, GL_FRAGMENT_SHADER, fragment_text()), 0);
    s.bind_attrib_location(0, "attr_vertex");
    ASSERT_EQ(s.link(), 0);
    ASSERT_TRUE(s.linked);
  }
};

// Stays -1 only if the query writes nothing.
GLint current_program() {
  GLint p = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &p);
  return p;
}

TEST_F(ShaderTest, CompileFailureReportsTheLogAndAttachesNothing) {
  shader s;
  platform::DebugCapture capture;
  testing::internal::CaptureStderr();
  // On failure the stderr text must start with "error[shader] : " and end in a newline. The
  // driver's raw log must also reach the debug output and appear inside that stderr text.
  EXPECT_EQ(compile(s, GL_FRAGMENT_SHADER, "#version 150\nvoid main() { this is not glsl; }\n"), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("error[shader] : ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_FALSE(capture.text().empty());
  EXPECT_NE(err.find(capture.text()), std::string::npos);  // the raw log, also on the debugger output
  // A stage that does not compile is never attached, so the program reports 0 attached stages.
  GLint attached = -1;
  glGetProgramiv(s.id(), GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(attached, 0);
}

TEST_F(ShaderTest, BadStageTypeFails) {
  shader s;
  platform::DebugCapture capture;
  // 0x1234 is not a stage type: set_shader gives -1, and the GL error text appears on the debug
  // output.
  EXPECT_EQ(s.set_shader(0x1234, "x", 1), -1);
  EXPECT_NE(capture.text().find("glError: invalid enumerant"), std::string::npos);
}

TEST_F(ShaderTest, LinkFailureReportsAndBindRefuses) {
  shader s;
  ASSERT_EQ(compile(s, GL_VERTEX_SHADER, vertex_text), 0);
  // A fragment stage calling a function no stage defines compiles but cannot link.
  ASSERT_EQ(compile(s, GL_FRAGMENT_SHADER,
                    "#version 150\nout vec4 c; vec4 missing(); void main() { c = missing(); }\n"),
            0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(s.link(), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("error[shader] : ", 0), 0u) << err;
  EXPECT_FALSE(s.linked);
  // The current program is cleared first, so a 0 afterwards shows that bind() changed nothing for
  // an unlinked program.
  glUseProgram(0);
  EXPECT_EQ(s.bind(), 0);
  EXPECT_EQ(current_program(), 0);
}

TEST_F(ShaderTest, BindAndUnbind) {
  shader s;
  build(s);
  s.bind();
  EXPECT_EQ(current_program(), static_cast<GLint>(s.id()));
  s.unbind();
  EXPECT_EQ(current_program(), 0);
}

TEST_F(ShaderTest, SettersLookEachNameUpOnce) {
  shader s;
  build(s);
  s.bind();
  EXPECT_TRUE(s.set_uniform1f("u3", 0.25f));
  EXPECT_TRUE(s.set_uniform1f("u3", 0.5f));
  // Two sets of u3 cost one driver lookup, because the second set finds u3 in the cache.
  EXPECT_EQ(lookups(), 1);
  GLfloat value = 0;
  // get_uniform_location answers u3 from the same cache, so the count is still 1 afterwards.
  glGetUniformfv(s.id(), s.get_uniform_location("u3"), &value);
  EXPECT_EQ(value, 0.5f);
  EXPECT_EQ(lookups(), 1);

  // An unknown name is cached as -1: every setter refuses without asking again.
  EXPECT_FALSE(s.set_uniform2f("not_declared", 1, 2));
  EXPECT_FALSE(s.set_uniform1i("not_declared", 1));
  // The first setter asked the driver about not_declared (count 2) and cached -1. The second
  // setter refused from the cache without asking.
  EXPECT_EQ(lookups(), 2);

  // An explicit location is used as given.
  EXPECT_TRUE(s.set_uniform1f("whatever", 0.75f, 0));
  // -2 is not the -1 that triggers a lookup, so no lookup is made, but a negative location sets
  // nothing and gives false. With location 0 the name is never used.
  EXPECT_FALSE(s.set_uniform1f("whatever", 0.75f, -2));
  EXPECT_EQ(lookups(), 2);
}

TEST_F(ShaderTest, EveryShapeOfSetterReachesItsUniform) {
  shader s;
  build(s);
  s.bind();
  EXPECT_TRUE(s.set_uniform2f("v2", 1.5f, 2.5f));
  EXPECT_TRUE(s.set_uniform3i("i3", 1, -2, 3));
  EXPECT_TRUE(s.set_uniform4ui("w4", 1, 2, 3, 4));
  const float m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_TRUE(s.set_uniform_matrix4fv("m4", 1, GL_FALSE, m));
  // No GL error is raised, because each setter's kind matches its uniform's declared type.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  GLfloat v2[2] = {};
  glGetUniformfv(s.id(), s.get_uniform_location("v2"), v2);
  EXPECT_EQ(v2[1], 2.5f);
  GLint i3[3] = {};
  glGetUniformiv(s.id(), s.get_uniform_location("i3"), i3);
  EXPECT_EQ(i3[1], -2);
  GLuint u4[4] = {};
  glGetUniformuiv(s.id(), s.get_uniform_location("w4"), u4);
  EXPECT_EQ(u4[3], 4u);
  GLfloat m4[16] = {};
  glGetUniformfv(s.id(), s.get_uniform_location("m4"), m4);
  // With transpose GL_FALSE the matrix reads back byte for byte as it was given.
  EXPECT_EQ(0, std::memcmp(m4, m, sizeof m));
}

TEST_F(ShaderTest, ResetAndRelinkLooksNamesUpAgain) {
  shader s;
  build(s);
  // The first lookup of u1 after linking reaches the driver (count 1).
  s.get_uniform_location("u1");
  EXPECT_EQ(lookups(), 1);
  // reset() detaches the stages, empties the cache and frees the name pool, but keeps the program
  // object. The same id then reports 0 attached stages.
  EXPECT_EQ(s.reset(), 0);
  EXPECT_FALSE(s.linked);
  EXPECT_TRUE(s.uniform_cache.empty());
  EXPECT_EQ(s.name_pool, nullptr);
  GLint attached = -1;
  glGetProgramiv(s.id(), GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(attached, 0);
  // After relinking, the emptied cache sends u1 to the driver again (count 2).
  build(s);
  s.get_uniform_location("u1");
  EXPECT_EQ(lookups(), 2);
}

TEST_F(ShaderTest, PoolGrowthKeepsEveryCachedName) {
  shader s;
  build(s);
  // Forty names of 40 bytes each pass several 256-byte steps.
  std::vector<std::string> names;
  // The names are counted down from u39 to u0, so most new names sort before names already cached.
  // For example, u3 goes in ahead of u30 to u39, which exercises the sorted insert. Each padded
  // name such as "u39" plus 36 underscores takes 40 bytes with its terminator.
  std::vector<int> locations;
  for (int i = 39; i >= 0; --i) {
    // Appended rather than "u" + ...: GCC 12 at -O3 warns falsely on that operator+ (-Wrestrict).
    names.push_back(std::string("u").append(std::to_string(i)));
    std::string padded = names.back() + std::string(36, '_');
    s.get_uniform_location(padded.c_str());  // unknown, cached as -1
    locations.push_back(s.get_uniform_location(names.back().c_str()));
    EXPECT_GE(locations.back(), 0);
  }
  // The pool grows in whole 256-byte steps, and these names need well over one step.
  EXPECT_GT(s.pool_capacity, 256u);
  EXPECT_EQ(s.pool_capacity % 256, 0u);
  const int asked = lookups();
  // Every name is found again at its first location without any new driver lookup.
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(s.get_uniform_location(names[i].c_str()), locations[i]);
  EXPECT_EQ(lookups(), asked);
  // Sorted, and every name lives in the current pool.
  EXPECT_TRUE(std::is_sorted(s.uniform_cache.begin(), s.uniform_cache.end(),
                             [](const shader::uniform_entry& a, const shader::uniform_entry& b) {
                               // The cache is ordered by strcmp, the same order the lookup relies
                               // on.
                               return std::strcmp(a.name, b.name) < 0;
                             }));
  for (const shader::uniform_entry& e : s.uniform_cache) {
    // After each regrowth, every cached name pointer still points inside the current pool.
    EXPECT_GE(e.name, s.name_pool);
    EXPECT_LT(e.name, s.name_pool + s.pool_used);
  }
}

// A 255-byte name with its terminator fills exactly one 256-byte step, and 256 bytes needs one
// byte more. Each of the four lengths is asked of the driver once, giving 1 for u0 plus 4 = 5, and
// the second ask is answered from the cache.
TEST_F(ShaderTest, NameLongerThanOnePoolStepIsCached) {
  shader s;
  build(s);
  s.get_uniform_location("u0");
  for (size_t length : {255u, 256u, 1000u, 5000u}) {
    const std::string name(length, 'q');
    EXPECT_EQ(s.get_uniform_location(name.c_str()), -1);
    EXPECT_EQ(s.get_uniform_location(name.c_str()), -1);
  }
  EXPECT_EQ(lookups(), 5);
  EXPECT_GE(s.pool_capacity, s.pool_used);
  // u0, cached before the pool regrew for the long names, is still found without a lookup.
  EXPECT_GE(s.get_uniform_location("u0"), 0);
  EXPECT_EQ(lookups(), 5);
}

}  // namespace
