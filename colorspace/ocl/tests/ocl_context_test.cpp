// Context creation, the current context and release.
#include "ocl_test_support.h"

using namespace ocl_test;

namespace {

// Counts the platforms, fetches them, then returns true at the first platform that reports at
// least one GPU; if the first query fails the count stays 0 and the result is false.
bool any_gpu() {
  cl_uint platforms = 0;
  clGetPlatformIDs(0, nullptr, &platforms);
  std::vector<cl_platform_id> ids(platforms);
  // With no platforms the second query is skipped and the loop body never runs.
  if (platforms) clGetPlatformIDs(platforms, ids.data(), nullptr);
  for (cl_platform_id p : ids) {
    cl_uint n = 0;
    // OpenCL reports a platform without GPUs as an error code, not as a zero count, so both the
    // status and n are checked.
    if (clGetDeviceIDs(p, CL_DEVICE_TYPE_GPU, 0, nullptr, &n) == CL_SUCCESS && n) return true;
  }
  return false;
}

TEST(OclContext, CreateUsesAGpuWhenThereIsOneElseAnyDeviceAndBecomesCurrent) {
  OclContext* ctx = context_table().Create();
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(ctx->platform_id, nullptr);
  ASSERT_NE(ctx->device_id, nullptr);
  ASSERT_NE(ctx->context, nullptr);
  ASSERT_NE(ctx->queue, nullptr);
  const auto type = cl_info<cl_device_type>(clGetDeviceInfo, ctx->device_id, CL_DEVICE_TYPE);
  // The chosen device is a GPU exactly when some platform has one, so on a machine without GPUs
  // the context must still be made on another device type.
  EXPECT_EQ((type & CL_DEVICE_TYPE_GPU) != 0, any_gpu());
  EXPECT_EQ(cl_info<cl_device_id>(clGetCommandQueueInfo, ctx->queue, CL_QUEUE_DEVICE), ctx->device_id);
  EXPECT_EQ(cl_info<cl_platform_id>(clGetDeviceInfo, ctx->device_id, CL_DEVICE_PLATFORM), ctx->platform_id);
  // The queue must have been created with profiling enabled.
  EXPECT_NE(cl_info<cl_command_queue_properties>(clGetCommandQueueInfo, ctx->queue, CL_QUEUE_PROPERTIES) &
                CL_QUEUE_PROFILING_ENABLE,
            0u);
  // Create already made ctx current, so SetCurrent returns ctx itself as the previous context.
  EXPECT_EQ(context_table().SetCurrent(ctx), ctx);
  EXPECT_EQ(context_table().Release(ctx), 0);
}

TEST(OclContext, SetCurrentReturnsThePreviousOne) {
  OclContext* a = context_table().Create();
  OclContext* b = context_table().Create();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // b was created last and so is current; making a current returns b.
  EXPECT_EQ(context_table().SetCurrent(a), b);
  EXPECT_EQ(context_table().SetCurrent(nullptr), a);
  // Current was cleared by the call above, so the previous value is nullptr.
  EXPECT_EQ(context_table().SetCurrent(b), nullptr);
  EXPECT_EQ(context_table().Release(a), 0);
  EXPECT_EQ(context_table().SetCurrent(nullptr), b) << "releasing another context keeps the current one";
  EXPECT_EQ(context_table().Release(b), 0);
}

TEST(OclContext, ReleasingTheCurrentOneClearsItAndDropsItsObjects) {
  OclContext* ctx = context_table().Create();
  ASSERT_NE(ctx, nullptr);
  cl_context cl_ctx = ctx->context;
  cl_command_queue queue = ctx->queue;
  // The test's own references keep the context and queue alive after Release, so their reference
  // counts can still be read; a count of 1 afterwards means Release dropped every reference the
  // table held.
  clRetainContext(cl_ctx);
  clRetainCommandQueue(queue);
  EXPECT_EQ(context_table().Release(ctx), 0);
  EXPECT_EQ(cl_info<cl_uint>(clGetCommandQueueInfo, queue, CL_QUEUE_REFERENCE_COUNT), 1u);
  clReleaseCommandQueue(queue);
  EXPECT_EQ(cl_info<cl_uint>(clGetContextInfo, cl_ctx, CL_CONTEXT_REFERENCE_COUNT), 1u);
  clReleaseContext(cl_ctx);

  // Device work now fails cleanly instead of using the released context.
  vornImage img{};
  // With nothing current, a device allocation fails with -1 and leaves plane 0 null rather than
  // touching the released context.
  EXPECT_EQ(image_table().Malloc(&img, memory_kind_device, 1, 64, 4), -1);
  EXPECT_EQ(img.data[0], nullptr);
  // Releasing the current context also cleared the current pointer.
  EXPECT_EQ(context_table().SetCurrent(nullptr), nullptr);
}

TEST(OclContext, ReleaseRefusesUnknownAndReleasedHandles) {
  // A null handle is a no-op that reports success, while a released or never-created handle is
  // refused with -1.
  EXPECT_EQ(context_table().Release(nullptr), 0);
  OclContext* ctx = context_table().Create();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(context_table().Release(ctx), 0);
  EXPECT_EQ(context_table().Release(ctx), -1);
  EXPECT_EQ(context_table().SetCurrent(ctx), nullptr);
  OclContext forged{};
  EXPECT_EQ(context_table().Release(&forged), -1);
  EXPECT_EQ(context_table().SetCurrent(&forged), nullptr);
  EXPECT_EQ(context_table().SetCurrent(nullptr), nullptr) << "a refused handle never becomes current";
}

TEST(OclContext, BuffersOutliveAReleasedContext) {
  OclContext* ctx = context_table().Create();
  vornImage img{};
  // Device buffers for code 6 are made under ctx; freeing them still returns 0 after the context
  // is released.
  ASSERT_EQ(image_table().Malloc(&img, memory_kind_device, 6, 64, 4), 0);
  EXPECT_EQ(context_table().Release(ctx), 0);
  EXPECT_EQ(image_table().Free(&img), 0);
}

}  // namespace
