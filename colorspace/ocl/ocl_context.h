// OpenCL contexts: device choice, creation, and the one current context.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ocl_tables.h"

namespace ocl {

struct DeviceEntry {
  cl_platform_id platform;
  cl_device_id device;
  cl_device_type type;
};

// Every device of every platform, in platform order.
std::vector<DeviceEntry> list_devices();

// The first GPU, else the first device of any type; nothing for an empty list.
std::optional<size_t> pick_device(std::span<const DeviceEntry> devices);

// The current context, or null; device work needs one.
OclContext* current_context();

}  // namespace ocl
