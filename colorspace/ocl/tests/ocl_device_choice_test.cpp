// Which device a new context is made on.
#include <gtest/gtest.h>

#include "ocl_context.h"

namespace {

// Gives each entry a distinct, recognizable device handle so the chosen index can be checked.
cl_device_id fake(uintptr_t n) { return reinterpret_cast<cl_device_id>(n); }

struct ChoiceCase {
  const char* name;
  std::vector<ocl::DeviceEntry> devices;
  // Index into devices of the expected choice, or nullopt for an empty list.
  std::optional<size_t> chosen;
};

class OclDeviceChoice : public testing::TestWithParam<ChoiceCase> {};

// The first entry whose type has the GPU bit wins, else index 0; in gpu_on_second_platform, GPU |
// DEFAULT at index 2 counts as a GPU.
TEST_P(OclDeviceChoice, FirstGpuElseFirstDevice) {
  EXPECT_EQ(ocl::pick_device(GetParam().devices), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, OclDeviceChoice,
    testing::Values(ChoiceCase{"none", {}, std::nullopt},
                    ChoiceCase{"cpu_only", {{nullptr, fake(1), CL_DEVICE_TYPE_CPU}}, 0},
                    ChoiceCase{"gpu_after_cpu",
                               {{nullptr, fake(1), CL_DEVICE_TYPE_CPU}, {nullptr, fake(2), CL_DEVICE_TYPE_GPU}},
                               1},
                    ChoiceCase{"gpu_on_second_platform",
                               {{nullptr, fake(1), CL_DEVICE_TYPE_ACCELERATOR},
                                {nullptr, fake(2), CL_DEVICE_TYPE_CPU},
                                {nullptr, fake(3), CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT}},
                               2},
                    ChoiceCase{"accelerator_only", {{nullptr, fake(1), CL_DEVICE_TYPE_ACCELERATOR}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Each listed device must answer a real clGetDeviceInfo query with the platform it was listed
// under; the list must also be non-empty.
TEST(OclDeviceList, EveryListedDeviceIsReal) {
  for (const ocl::DeviceEntry& e : ocl::list_devices()) {
    cl_platform_id platform = nullptr;
    ASSERT_EQ(clGetDeviceInfo(e.device, CL_DEVICE_PLATFORM, sizeof(platform), &platform, nullptr), CL_SUCCESS);
    EXPECT_EQ(platform, e.platform);
  }
  EXPECT_FALSE(ocl::list_devices().empty()) << "PoCL's CPU device is expected here";
}

}  // namespace
