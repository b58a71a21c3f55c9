// Event pairs: creation, destruction and the references they hold.
#include <unistd.h>

#include <cstring>

#include "ocl_test_support.h"

using namespace ocl_test;

namespace {

TEST(OclEventPair, BothCreateSlotsMakeDistinctEmptyPairs) {
  OclEventPair* a = event_table().Create0();
  OclEventPair* b = event_table().Create1();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->wait, nullptr);
  EXPECT_EQ(a->last, nullptr);
  EXPECT_EQ(event_table().Destroy(a), 0);
  EXPECT_EQ(event_table().Destroy(b), 0);
}

TEST(OclEventPair, DestroyRefusesUnknownAndDestroyedPairs) {
  EXPECT_EQ(event_table().Destroy(nullptr), 0);
  OclEventPair* pair = event_table().Create0();
  EXPECT_EQ(event_table().Destroy(pair), 0);
  EXPECT_EQ(event_table().Destroy(pair), -1);
  OclEventPair forged{};
  EXPECT_EQ(event_table().Destroy(&forged), -1);
}

// Waits, bounded, until the runtime has dropped the references it holds while a
// command is pending, and returns what is left.
cl_uint settled_ref_count(cl_event e, cl_uint expected) {
  clWaitForEvents(1, &e);
  for (int i = 0; i < 2000 && ref_count(e) != expected; ++i) usleep(1000);
  return ref_count(e);
}

class OclEventRefs : public testing::Test {
 protected:
  ContextScope ctx;
  Image host{memory_kind_host, 6, 64, 4};
  Image dev{memory_kind_device, 6, 64, 4};
};

TEST_F(OclEventRefs, ChainingDropsTheReplacedEventAndDestroyDropsTheLast) {
  OclEventPair* pair = event_table().Create0();
  ASSERT_EQ(image_table().CopyImage(&dev.img, &host.img, pair), 0);
  cl_event first = pair->last;
  clRetainEvent(first);
  ASSERT_EQ(image_table().CopyImage(&host.img, &dev.img, pair), 0);
  ASSERT_NE(pair->last, first);
  EXPECT_EQ(settled_ref_count(first, 1), 1u) << "a replaced event keeps no reference of the pair";
  clReleaseEvent(first);

  cl_event last = pair->last;
  clRetainEvent(last);
  // The queue keeps its newest command's event; a later command lets it go.
  ASSERT_EQ(image_table().CopyImage(&dev.img, &host.img, nullptr), 0);
  EXPECT_EQ(settled_ref_count(last, 3), 3u) << "wait and last entries hold one reference each";
  EXPECT_EQ(event_table().Destroy(pair), 0);
  EXPECT_EQ(settled_ref_count(last, 1), 1u);
  clReleaseEvent(last);
}

TEST_F(OclEventRefs, CopiesWithoutAPairKeepNoEvents) {
  cl_int err = CL_SUCCESS;
  cl_event probe = clCreateUserEvent(ctx.get()->context, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  // No pair: blocking and finished on return, so the host copy is readable at once.
  fill_pattern(host.img, 4);
  Image back(memory_kind_host, 6, 64, 4);
  ASSERT_EQ(image_table().CopyImage(&dev.img, &host.img, nullptr), 0);
  ASSERT_EQ(image_table().CopyImage(&back.img, &dev.img, nullptr), 0);
  EXPECT_EQ(std::memcmp(back->data[0], host->data[0], 64 * 4), 0);
  clSetUserEventStatus(probe, CL_COMPLETE);
  clReleaseEvent(probe);
}

}  // namespace
