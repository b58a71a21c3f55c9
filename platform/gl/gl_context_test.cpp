// Contexts over GLX: sharing, the dummy context's count, the version ladder,
// the multisample search and the failure of every step.
// gtest first: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/debug_output.h"
#include "platform/gl/gl_context.h"
#include "platform/gl/testing/gl_test_support.h"

namespace {

using gl_test::test_display;
using gl_test::test_window;

// ---- a call table that counts what it makes and can fail one step ----

enum class fault {
  none,
  open_display,
  has_glx,
  choose_visual,
  create_window,
  make_current_dummy,
  // Reports GLX_VERSION_1_3 as missing to extension_supported.
  no_fbconfig_ext,
  no_create_context_ext,
  // Fails choose_visual like choose_visual does; tests inject it only after the dummy exists, so
  // only the window's check fails.
  legacy_check,
  no_fb_config,
  no_context_version,
};

struct call_log {
  fault inject = fault::none;
  // Raised when a wrapped call makes an object and lowered when it destroys one, so zero means
  // nothing is left.
  int displays = 0, windows = 0, contexts = 0;  // live objects
  int make_current_calls = 0;
  int choose_visual_calls = 0;
  std::vector<int> samples_asked;
  std::vector<std::pair<int, int>> versions_asked;
  // Only its sign is read: any value of 0 or more turns refusing on.
  int refuse_below_or_equal_minor = -1;  // refuse every version but 3.3 when set
};

// Shared by the static call table, whose lambdas capture nothing; the fixture resets it around
// each test.
call_log& log() {
  static call_log l;
  return l;
}

// Walks name/value pairs up to None; for {GLX_SAMPLES_ARB, 4, None} asking GLX_SAMPLES_ARB gives
// 4, and an absent name gives -1.
int attrib(const int* list, int name) {
  for (; list[0] != None; list += 2)
    if (list[0] == name) return list[1];
  return -1;
}

// A copy of the real table in which each wrapped call logs, counts or fails, and otherwise
// forwards to the real call.
const glx_entry_points& fake_api() {
  static const glx_entry_points table = [] {
    glx_entry_points t = real_glx_entry_points();
    static const glx_entry_points& real = real_glx_entry_points();
    t.open_display = [] {
      // The injected failure makes no connection, so nothing is counted.
      if (log().inject == fault::open_display) return static_cast<Display*>(nullptr);
      Display* d = real.open_display();
      if (d) ++log().displays;
      return d;
    };
    t.close_display = [](Display* d) {
      --log().displays;
      real.close_display(d);
    };
    t.has_glx = [](Display* d) { return log().inject != fault::has_glx && real.has_glx(d); };
    t.choose_visual = [](Display* d, int screen, const int* attribs) -> unsigned long {
      ++log().choose_visual_calls;
      if (log().inject == fault::choose_visual || log().inject == fault::legacy_check) return 0;
      return real.choose_visual(d, screen, attribs);
    };
    t.create_window = [](Display* d, int screen, unsigned long visual, unsigned w, unsigned h,
                         const char* name) -> unsigned long {
      if (log().inject == fault::create_window) return 0;
      const unsigned long win = real.create_window(d, screen, visual, w, h, name);
      if (win) ++log().windows;
      return win;
    };
    t.destroy_window = [](Display* d, unsigned long w) {
      --log().windows;
      real.destroy_window(d, w);
    };
    t.create_context = [](Display* d, int screen, unsigned long visual) {
      GLXContext c = real.create_context(d, screen, visual);
      if (c) ++log().contexts;
      return c;
    };
    t.create_context_attribs = [](Display* d, GLXFBConfig config, GLXContext share, const int* attribs) {
      // Every request is logged, including refused ones, so the order of versions can be checked.
      const int major = attrib(attribs, 0x2091), minor = attrib(attribs, 0x2092);
      log().versions_asked.emplace_back(major, minor);
      if (log().inject == fault::no_context_version) return static_cast<GLXContext>(nullptr);
      if (log().refuse_below_or_equal_minor >= 0 && !(major == 3 && minor == 3)) return static_cast<GLXContext>(nullptr);
      GLXContext c = real.create_context_attribs(d, config, share, attribs);
      if (c) ++log().contexts;
      return c;
    };
    t.destroy_context = [](Display* d, GLXContext c) {
      --log().contexts;
      real.destroy_context(d, c);
    };
    t.make_current = [](Display* d, unsigned long drawable, GLXContext c) {
      ++log().make_current_calls;
      // Only non-null contexts fail, so the make-not-current call in release still goes through.
      if (log().inject == fault::make_current_dummy && c != nullptr) return false;
      return real.make_current(d, drawable, c);
    };
    t.choose_fb_config = [](Display* d, int screen, const int* attribs, int* count) -> GLXFBConfig* {
      // Logged before the fault, so the search order shows even when no configuration is returned.
      log().samples_asked.push_back(attrib(attribs, GLX_SAMPLES_ARB));
      if (log().inject == fault::no_fb_config) {
        *count = 0;
        return nullptr;
      }
      return real.choose_fb_config(d, screen, attribs, count);
    };
    t.extension_supported = [](const char* name) {
      if (log().inject == fault::no_fbconfig_ext && std::strcmp(name, "GLX_VERSION_1_3") == 0) return false;
      if (log().inject == fault::no_create_context_ext && std::strcmp(name, "GLX_ARB_create_context") == 0)
        return false;
      return real.extension_supported(name);
    };
    return t;
  }();
  return table;
}

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display every test of this fixture stops here.
    ASSERT_NE(test_display(), nullptr) << "no X display: run under Xvfb (scripts/run-tests)";
    log() = call_log{};
  }
  void TearDown() override { log() = call_log{}; }
};

// ---- the process-wide share group ----

TEST_F(ContextTest, ThreeContextsOnOneWindowShareTheirObjects) {
  test_window window;
  gl_dummy_context& dummy = render_wnd_class();
  // The process-wide dummy may hold references from earlier tests, so counts are measured from
  // this value.
  const int refs_before = dummy.refs;
  ogl_shared_context contexts[3];
  // Made from index 2 down, so contexts[0] is the last made and the one current afterwards.
  for (int i = 2; i >= 0; --i) ASSERT_EQ(create_gl_context(contexts[i], window.native()), 0) << i;
  EXPECT_EQ(dummy.refs, refs_before + 3);

  // A buffer made in the last context (current after creation) is seen by the others.
  const float values[4] = {1, 2, 3, 4};
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof values, values, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The data is complete before the other contexts read it.
  glFinish();
  for (int i : {2, 1}) {
    ASSERT_EQ(contexts[i].bind(), 0);
    EXPECT_EQ(glXGetCurrentContext(), contexts[i].context);
    EXPECT_TRUE(glIsBuffer(buffer)) << i;
    float back[4] = {};
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof back, back);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(0, std::memcmp(back, values, sizeof back)) << i;
  }
  glDeleteBuffers(1, &buffer);

  // Each release lowers the count by one; releasing again changes nothing.
  for (int i = 0; i < 3; ++i) {
    contexts[i].release();
    EXPECT_EQ(dummy.refs, refs_before + 2 - i);
    EXPECT_EQ(contexts[i].context, nullptr);
    EXPECT_EQ(contexts[i].release(), 0);
    EXPECT_EQ(dummy.refs, refs_before + 2 - i);
  }
}

TEST_F(ContextTest, RemakingAContextDeletesTheOldOneFirst) {
  test_window window;
  // A private dummy on the counting table, so the numbers below do not depend on other tests.
  gl_dummy_context dummy(fake_api());
  ogl_shared_context holder;
  ASSERT_EQ(create_gl_context(holder, window.native(), dummy), 0);
  ASSERT_EQ(dummy.refs, 1);
  const int live = log().contexts;  // the dummy's and this one
  ASSERT_EQ(create_gl_context(holder, window.native(), dummy), 0);
  EXPECT_EQ(dummy.refs, 1);
  // The second call deleted the first context before making its replacement, so the live count is
  // unchanged.
  EXPECT_EQ(log().contexts, live);
  holder.release();
  EXPECT_EQ(dummy.refs, 0);
  EXPECT_EQ(dummy.context, nullptr);  // the dummy context went with the last reference
}

TEST_F(ContextTest, BindingTheCurrentContextMakesNoCall) {
  test_window window;
  gl_dummy_context dummy(fake_api());
  ogl_shared_context holder;
  ASSERT_EQ(create_gl_context(holder, window.native(), dummy), 0);
  // The create call already made the context current.
  const int calls = log().make_current_calls;
  EXPECT_EQ(holder.bind(), 0);
  EXPECT_EQ(log().make_current_calls, calls);
  EXPECT_EQ(holder.unbind(), 0);
  EXPECT_EQ(glXGetCurrentContext(), holder.context);  // stays current
}

TEST_F(ContextTest, VersionLadderAfterSevenRefusalsOf32) {
  test_window window;
  gl_dummy_context dummy(fake_api());
  ogl_shared_context holder;
  log().refuse_below_or_equal_minor = 0;  // only 3.3 is accepted
  ASSERT_EQ(create_gl_context(holder, window.native(), dummy), 0);
  // Seven asks of 3.2, then 4.2, 4.1, 4.0 and 3.3: eleven in all.
  std::vector<std::pair<int, int>> expected(7, {3, 2});
  expected.insert(expected.end(), {{4, 2}, {4, 1}, {4, 0}, {3, 3}});
  EXPECT_EQ(log().versions_asked, expected);
}

TEST_F(ContextTest, MultisampleSearchGoesDownThenTriesWithoutOnce) {
  test_window window;
  gl_dummy_context dummy(fake_api());
  ogl_shared_context holder;
  log().inject = fault::no_fb_config;
  // Every try returns no configuration, so the search reaches zero samples and ends with -3.
  EXPECT_EQ(create_gl_context(holder, window.native(), dummy), -3);
  EXPECT_EQ(log().samples_asked, (std::vector<int>{16, 8, 4, 2, 1, 0}));
  log().samples_asked.clear();
  // The chooser runs the same search and returns visual 0 when nothing is found.
  EXPECT_EQ(gl_visual_chooser(fake_api())(test_display(), DefaultScreen(test_display())), 0u);
  EXPECT_EQ(log().samples_asked, (std::vector<int>{16, 8, 4, 2, 1, 0}));
}

TEST_F(ContextTest, WindowOfAnotherVisualGetsAConfigOfItsOwnVisual) {
  // A plain window of the screen's default visual: the search ends at a
  // configuration of that visual.
  Display* d = test_display();
  // The window's visual is fixed at creation, so only a configuration of that same visual can be
  // chosen.
  test_window window(32, 32, XVisualIDFromVisual(DefaultVisual(d, DefaultScreen(d))));
  ogl_shared_context holder;
  ASSERT_EQ(create_gl_context(holder, window.native()), 0);
  EXPECT_EQ(holder.bind(), 0);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ContextTest, RefusedVersionIsTrappedUnderAnAbortingErrorHandler) {
  // GTK's handler aborts on any X error; a refused version must not reach it.
  XSetErrorHandler([](Display*, XErrorEvent*) -> int { std::abort(); });
  test_window window;
  gl_dummy_context& dummy = render_wnd_class();
  ogl_shared_context probe;
  // Makes sure the process-wide dummy holds a connection to query.
  ASSERT_EQ(create_gl_context(probe, window.native()), 0);
  int count = 0;
  const int fb_attribs[] = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, None};
  GLXFBConfig* configs = glXChooseFBConfig(dummy.display, DefaultScreen(dummy.display), fb_attribs, &count);
  ASSERT_GT(count, 0);
  const int version_99[] = {0x2091, 9, 0x2092, 9, None};
  // Asked through the real table, with no share context; the call must return null without the
  // handler running.
  EXPECT_EQ(real_glx_entry_points().create_context_attribs(dummy.display, configs[0], nullptr, version_99), nullptr);
  XFree(configs);
  // Puts back the default handler for later tests.
  XSetErrorHandler(nullptr);
}

// ---- every step that can fail, with what is left afterwards ----

struct failure_case {
  const char* name;
  fault inject;
  // What the first acquire under the fault returns: 1 when the fault only hits a later step.
  int acquire_result;  // of the dummy's own acquire
  int create_result;
  const char* message;  // the message box text, or null
};

// Runs once per failure_case, with the same set-up as ContextTest.
class ContextFailureTest : public ContextTest, public ::testing::WithParamInterface<failure_case> {};

TEST_P(ContextFailureTest, ReturnsItsCodeAndLeavesNothing) {
  const failure_case& c = GetParam();
  std::vector<std::pair<std::string, std::string>> boxes;
  // Records each message instead of printing it; the old handler is put back after the block.
  gl_message_box_fn previous = set_gl_message_box(
      [&](std::string_view text, std::string_view caption) { boxes.emplace_back(text, caption); });
  {
    test_window window;
    gl_dummy_context dummy(fake_api());
    log().inject = c.inject;
    const int acquired = dummy.acquire();
    EXPECT_EQ(acquired, c.acquire_result);
    // A successful acquire is released right away, so create_gl_context starts from zero
    // references.
    if (acquired > 0) {
      EXPECT_EQ(dummy.release(), 0);
      EXPECT_EQ(dummy.context, nullptr);
    } else {
      // Nothing of a failed acquire stays behind.
      EXPECT_EQ(dummy.refs, 0);
      EXPECT_EQ(dummy.context, nullptr);
      EXPECT_EQ(dummy.window, 0u);
      EXPECT_EQ(dummy.display, nullptr);
      EXPECT_EQ(log().windows, 0);
      EXPECT_EQ(log().displays, 0);
    }
    EXPECT_EQ(log().contexts, 0);

    ogl_shared_context holder;
    // create_gl_context acquires again under the same fault. With NoConnection that acquire
    // returns 0, so the result is -1 with the GLX_VERSION_1_3 message.
    EXPECT_EQ(create_gl_context(holder, window.native(), dummy), c.create_result);
    EXPECT_EQ(holder.context, nullptr);
    EXPECT_EQ(holder.dc.display, nullptr);
    EXPECT_EQ(dummy.refs, 0);
    EXPECT_EQ(dummy.context, nullptr);
    EXPECT_EQ(log().contexts, 0);
  }
  // The dummy is gone: its window and connection with it.
  EXPECT_EQ(log().windows, 0);
  EXPECT_EQ(log().displays, 0);
  set_gl_message_box(std::move(previous));
  if (c.message) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, c.message);
    EXPECT_EQ(boxes[0].second, "Error");
  } else {
    EXPECT_TRUE(boxes.empty());
  }
}

const char* const no_fbconfig = "Can't find ogl extension: GLX_VERSION_1_3";
const char* const no_create_context = "Can't find ogl extension: GLX_ARB_create_context";

// Acquire results 0 to -4 follow the order of acquire's steps; the last four faults hit only
// create_gl_context. The lambda gives each case its name as the test name.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, ContextFailureTest,
    ::testing::Values(failure_case{"NoConnection", fault::open_display, 0, -1, no_fbconfig},
                      failure_case{"NoGlx", fault::has_glx, -1, -1, no_fbconfig},
                      failure_case{"NoLegacyVisual", fault::choose_visual, -2, -1, no_fbconfig},
                      failure_case{"NoHiddenWindow", fault::create_window, -3, -1, no_fbconfig},
                      failure_case{"DummyNotCurrent", fault::make_current_dummy, -4, -1, no_fbconfig},
                      failure_case{"NoFbConfigSupport", fault::no_fbconfig_ext, 1, -1, no_fbconfig},
                      failure_case{"NoCreateContext", fault::no_create_context_ext, 1, -1, no_create_context},
                      failure_case{"NoFbConfig", fault::no_fb_config, 1, -3, nullptr},
                      failure_case{"NoContextVersion", fault::no_context_version, 1, -4, nullptr}),
    [](const ::testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

TEST_F(ContextTest, LegacyCheckOnTheWindowFails) {
  // The dummy exists; only the check on the window's screen fails.
  test_window window;
  gl_dummy_context dummy(fake_api());
  // This reference is the test's own; the failed create takes and gives back a second one.
  ASSERT_EQ(dummy.acquire(), 1);
  log().inject = fault::legacy_check;
  ogl_shared_context holder;
  EXPECT_EQ(create_gl_context(holder, window.native(), dummy), -2);
  // The failure dropped only its own reference.
  EXPECT_EQ(dummy.refs, 1);
  EXPECT_EQ(dummy.release(), 0);
  EXPECT_EQ(log().contexts, 0);
}

TEST_F(ContextTest, AcquireAfterAFailureTriesAgain) {
  gl_dummy_context dummy(fake_api());
  log().inject = fault::make_current_dummy;
  // A failed acquire takes no reference, so the next success returns 1.
  EXPECT_EQ(dummy.acquire(), -4);
  log().inject = fault::none;
  EXPECT_EQ(dummy.acquire(), 1);
  EXPECT_EQ(dummy.acquire(), 2);
  EXPECT_NE(dummy.context, nullptr);
  EXPECT_EQ(dummy.release(), 1);
  EXPECT_EQ(dummy.release(), 0);
  EXPECT_EQ(dummy.context, nullptr);
  EXPECT_NE(dummy.window, 0u);  // the hidden window stays
  // Releasing at zero stays at zero.
  EXPECT_EQ(dummy.release(), 0);
  // A new dummy context on the same window.
  EXPECT_EQ(dummy.acquire(), 1);
  EXPECT_EQ(dummy.release(), 0);
}

TEST_F(ContextTest, HiddenWindowIsNamedAndUnmapped) {
  // Uses the real table, because the window's attributes are read straight from the server.
  gl_dummy_context dummy;
  ASSERT_EQ(dummy.acquire(), 1);
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(dummy.display, dummy.window, &hint), 0);
  // The class hint carries render_wnd_class_name.
  EXPECT_STREQ(hint.res_class, "Vorn Render Wnd Class");
  XFree(hint.res_name);
  XFree(hint.res_class);
  XWindowAttributes attrs{};
  XGetWindowAttributes(dummy.display, dummy.window, &attrs);
  // The hidden window is never mapped.
  EXPECT_EQ(attrs.map_state, IsUnmapped);
  EXPECT_EQ(attrs.width, 800);
  EXPECT_EQ(attrs.height, 600);
  EXPECT_EQ(dummy.release(), 0);
}

}  // namespace
