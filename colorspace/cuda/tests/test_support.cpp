/*
 * Shared test plumbing: a global environment pins every test to the CPU executor, and Image and
 * StreamSet tie library allocations to a scope. ReadPlane and WritePlane move plane bytes between
 * tight host vectors and pitched image rows, and Pattern makes seeded filler bytes. StdoutCapture
 * wraps googletest's capture of standard output. RawRows reads plane memory directly, while
 * ReadPlane copies device planes through Copy2D.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "backend.h"
#include "cpu_executor.h"

namespace vorn::cs::test {
namespace {

// True only when the variable is set and equals value exactly, so an unset variable and any other
// text both count as false.
bool EnvIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

// Every test runs on the CPU executor with every global access checked, unless
// VORN_CS_TEST_MODE=fast picks the unchecked instantiation (the kernel tests run
// again that way); VORN_CS_TEST_ISA=baseline or avx2 keeps launches on that copy
// of the kernels, below the widest the CPU has.
class CheckedCpuEnvironment : public ::testing::Environment {
 public:
  // googletest runs SetUp once, before the first test, so the backend pin, checked mode and ISA
  // limit apply to every test. Checked mode stays on unless the mode variable is exactly "fast".
  void SetUp() override {
    ASSERT_TRUE(PinBackend(BackendKind::cpu));
    cpu::SetCheckedMode(!EnvIs("VORN_CS_TEST_MODE", "fast"));
    // An unset variable, or any value other than "baseline" or "avx2", leaves the limit at avx512.
    cpu::SetIsaLimit(EnvIs("VORN_CS_TEST_ISA", "baseline") ? cpu::Isa::baseline
                     : EnvIs("VORN_CS_TEST_ISA", "avx2")   ? cpu::Isa::avx2
                                                           : cpu::Isa::avx512);
  }
};

// Registration happens during static initialisation, before the tests run, and googletest takes
// ownership of the environment.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new CheckedCpuEnvironment);

}  // namespace

// result_ keeps Malloc's answer. The destructor frees img_ even when Malloc refused, and img_
// starts zero-initialised.
Image::Image(int kind, int format, int width, int height)
    : result_(VornImage_Malloc(&img_, kind, format, width, height)) {}

Image::~Image() { VornImage_Free(&img_); }

// Copies row_bytes from the start of each row and skips anything between row_bytes and the pitch.
std::vector<uint8_t> RawRows(const vornImage& img, int plane, uint32_t row_bytes, uint32_t rows) {
  std::vector<uint8_t> out(size_t{row_bytes} * rows);
  for (uint32_t r = 0; r < rows; ++r)
    std::memcpy(out.data() + size_t{r} * row_bytes, img.data[plane] + size_t{r} * img.line_size[plane], row_bytes);
  return out;
}

std::vector<uint8_t> ReadPlane(const vornImage& img, int plane, uint32_t row_bytes, uint32_t rows) {
  const bool device = img.memory_kind == memory_kind_device;
  if (!device) return RawRows(img, plane, row_bytes, rows);
  std::vector<uint8_t> out(size_t{row_bytes} * rows);
  // A null stream with both flags false makes this a plain copy of rows x row_bytes out of the
  // pitched plane.
  EXPECT_EQ(0, Copy2D(out.data(), row_bytes, img.data[plane], img.line_size[plane], row_bytes, rows,
                      device ? CopyKind::device_to_host : CopyKind::host_to_host, nullptr, false, false));
  return out;
}

void WritePlane(vornImage& img, int plane, uint32_t row_bytes, uint32_t rows, const std::vector<uint8_t>& bytes) {
  const bool device = img.memory_kind == memory_kind_device;
  if (!device) {
    for (uint32_t r = 0; r < rows; ++r)
      std::memcpy(img.data[plane] + size_t{r} * img.line_size[plane], bytes.data() + size_t{r} * row_bytes, row_bytes);
    return;
  }
  ASSERT_EQ(0, Copy2D(img.data[plane], img.line_size[plane], bytes.data(), row_bytes, row_bytes, rows,
                      device ? CopyKind::host_to_device : CopyKind::host_to_host, nullptr, false, false));
}

// A seeded linear congruential sequence that keeps bits 16 to 23 of each state, because the low
// bits of such a generator repeat with short periods.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

// Flushing first keeps output buffered before the capture from being captured.
StdoutCapture::StdoutCapture() {
  fflush(stdout);
  ::testing::internal::CaptureStdout();
}

// Ends the capture if Take was never called, so the next StdoutCapture can start a new one.
StdoutCapture::~StdoutCapture() {
  if (!taken_) Take();
}

std::string StdoutCapture::Take() {
  fflush(stdout);
  taken_ = true;
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace vorn::cs::test
