/*
 * Maps encoder kinds to constructors: a registry built once on first use pairs each kind with a
 * display name and a factory function, and CreateVideoEncoder searches it by kind.
 */
#include "encoder_factory.h"

#include <new>

#include "jpeg_encoder.h"
#include "module_path.h"
#include "nv_cuda_encoder.h"

namespace vorn::codec {
namespace {

// nothrow new yields null on allocation failure, which CreateVideoEncoder returns as is.
IVornVideoEncoder* NewJpeg() { return new (std::nothrow) CJpeg; }
IVornVideoEncoder* NewH264() { return new (std::nothrow) CNvCudaEncoder; }

std::vector<EncoderRegistryEntry> FillRegistry() {
  ModuleDirectory();  // the settings file is found from here
  return {{encoder_kind_jpeg, L"jpeg encoder", &NewJpeg}, {encoder_kind_h264, L"cuda h264.vc-1 encoder", &NewH264}};
}

}  // namespace

const std::vector<EncoderRegistryEntry>& EncoderRegistry() {
  static const std::vector<EncoderRegistryEntry> registry = FillRegistry();
  return registry;
}

}  // namespace vorn::codec

extern "C" IVornVideoEncoder* CreateVideoEncoder(int kind) {
  // An unknown kind, or an entry with no constructor, yields null.
  for (const auto& entry : vorn::codec::EncoderRegistry())
    if (entry.kind == kind) return entry.create ? entry.create() : nullptr;
  return nullptr;
}
