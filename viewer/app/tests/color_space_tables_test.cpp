// The proxy binding: tables from the library, and the host-memory tables wherever the
// library or one of its tables is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "colorspace/proxy/host_image_tables.h"
#include "viewer/app/color_space_tables.h"
#include "viewer/app/tests/counting_proxy.h"

namespace vorn {
namespace {

// Keeps the counting proxy mapped across the holder's loads, so its log can be read.
struct CountingProxy {
  void* handle = dlopen(APP_COUNTING_PROXY, RTLD_NOW | RTLD_LOCAL);
  ~CountingProxy() {
    if (handle) dlclose(handle);
  }
  CountingProxyLog& log() { return *reinterpret_cast<CountingProxyLogFn>(dlsym(handle, "counting_proxy_log"))(); }
};

void* fallback(int kind) { return HostFallbackFuncVTBL(kind); }

void expect_fallback_tables(const ColorSpaceTables& t) {
  EXPECT_EQ(t.image_table, fallback(func_table_image));
  EXPECT_EQ(t.event_table, fallback(func_table_event));
  EXPECT_EQ(t.library_table, fallback(func_table_library));
  EXPECT_TRUE(t.uses_fallback());
}

TEST(ColorSpaceTables, ConstructedWithoutNameHoldsNothing) {
  ColorSpaceTables t(nullptr);
  EXPECT_FALSE(t.module.loaded());
  EXPECT_EQ(t.image_table, nullptr);
  EXPECT_EQ(t.library_table, nullptr);
  EXPECT_EQ(t.func_vtbl, nullptr);
}

TEST(ColorSpaceTables, BindsTheThreeTablesInOrder) {
  CountingProxy proxy;
  ASSERT_NE(proxy.handle, nullptr);
  proxy.log().clear();
  ColorSpaceTables t;
  t.load(APP_COUNTING_PROXY);
  ASSERT_TRUE(t.module.loaded());
  EXPECT_FALSE(t.uses_fallback());
  EXPECT_EQ(proxy.log().kinds(), "VVV");
  EXPECT_EQ(proxy.log().calls[0].format, 0);
  EXPECT_EQ(proxy.log().calls[1].format, 1);
  EXPECT_EQ(proxy.log().calls[2].format, 2);
  EXPECT_EQ(t.func_vtbl, dlsym(proxy.handle, "FuncVTBL"));
  EXPECT_EQ(static_cast<void*>(t.image_table), t.func_vtbl(0));

  // The same name again: freed, reloaded, asked again.
  proxy.log().clear();
  t.load(APP_COUNTING_PROXY);
  EXPECT_EQ(proxy.log().kinds(), "VVV");

  // A null name frees the library and leaves the pointers alone.
  ImageFuncTable* image = t.image_table;
  t.load(nullptr);
  EXPECT_FALSE(t.module.loaded());
  EXPECT_EQ(t.image_table, image);
}

// Every way of not getting a table ends with working host-memory tables.
struct MissingCase {
  const char* label;
  const char* library;
  bool stays_loaded;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.label; }

class MissingTables : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingTables, HostTablesStandIn) {
  const MissingCase& c = GetParam();
  ColorSpaceTables t;
  t.load(c.library);
  EXPECT_EQ(t.module.loaded(), c.stays_loaded);
  expect_fallback_tables(t);

  // The dialog's calls work through them.
  EXPECT_EQ(t.library_table->Init(0), 0);
  vornImage host{};
  t.image_table->Free(&host);
  for (int format : {15, 11, 6}) {
    t.image_table->Free(&host);
    t.image_table->Malloc(&host, memory_kind_host, format, 64, 48);
    EXPECT_NE(host.data[0], nullptr) << format;
    EXPECT_EQ(host.pixel_format, static_cast<uint32_t>(format));
    EXPECT_EQ(host.width, 64u);
  }
  t.image_table->Free(&host);
  EXPECT_EQ(host.data[0], nullptr);
  t.library_table->Uninit();
}

INSTANTIATE_TEST_SUITE_P(ColorSpaceTables, MissingTables,
                         ::testing::Values(MissingCase{"no_library", "VornNoSuchColorSpaceProxy.dll", false},
                                           MissingCase{"null_tables", APP_PROXY_NULL_TABLES, true},
                                           MissingCase{"no_export", APP_PROXY_NO_EXPORT, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ColorSpaceTables, TablesOfAFreedLibraryAreNotKept) {
  CountingProxy proxy;
  ColorSpaceTables t;
  t.load(APP_COUNTING_PROXY);
  ASSERT_FALSE(t.uses_fallback());
  // The next library has no tables: pointing on into the freed one would crash the next call.
  t.load(APP_PROXY_NO_EXPORT);
  expect_fallback_tables(t);
  EXPECT_EQ(t.func_vtbl, nullptr);
}

}  // namespace
}  // namespace vorn
