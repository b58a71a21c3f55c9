// The encoder-session and driver calls the H.264 encoder makes, as one object so
// that tests can stand in for the session. Every call forwards to our layer.
#pragma once

#include "platform/nvenc/nvenc.h"

namespace vorn::codec {

// Each virtual method forwards to one session or driver call of the same name, so a test subclass
// can override any of them and leave the rest going to the layer. Session calls return
// nvenc::NvResult, and driver calls return the driver's int.
class NvEncodeApi {
 public:
  virtual ~NvEncodeApi() = default;

  virtual nvenc::NvResult GetHWEncodeCaps() { return nvenc::NVGetHWEncodeCaps(); }
  virtual nvenc::NvResult CreateEncoder(nvenc::Encoder** e) { return nvenc::NVCreateEncoder(e); }
  virtual nvenc::NvResult DestroyEncoder(nvenc::Encoder* e) { return nvenc::NVDestroyEncoder(e); }
  virtual nvenc::NvResult SetCodec(nvenc::Encoder* e, int codec) { return nvenc::NVSetCodec(e, codec); }
  virtual nvenc::NvResult RegisterCB(nvenc::Encoder* e, const nvenc::Callbacks* cb, void* user) {
    return nvenc::NVRegisterCB(e, cb, user);
  }
  virtual nvenc::NvResult SetParamValue(nvenc::Encoder* e, int id, const void* value) {
    return nvenc::NVSetParamValue(e, id, value);
  }
  virtual nvenc::NvResult GetParamValue(nvenc::Encoder* e, int id, void* value) {
    return nvenc::NVGetParamValue(e, id, value);
  }
  virtual nvenc::NvResult CreateHWEncoder(nvenc::Encoder* e) { return nvenc::NVCreateHWEncoder(e); }
  virtual nvenc::NvResult EncodeFrame(nvenc::Encoder* e, const nvenc::EncodeFrameParams* p, int flags, void* pic) {
    return nvenc::NVEncodeFrame(e, p, flags, pic);
  }

  virtual int DeviceGet(int* device, int ordinal) { return nvenc::cuDeviceGet(device, ordinal); }
  virtual int CtxCreate(nvenc::Context** c, unsigned flags, int device) { return nvenc::cuCtxCreate(c, flags, device); }
  virtual int CtxDestroy(nvenc::Context* c) { return nvenc::cuCtxDestroy(c); }
  virtual int DeviceTotalMem(size_t* bytes, int device) { return nvenc::cuDeviceTotalMem(bytes, device); }
  virtual int Memcpy2D(const nvenc::Memcpy2D* copy) { return nvenc::cuMemcpy2D(copy); }
  // The lock is made on a context. In CNvCudaEncoder, Handles destroys its members in reverse
  // order: encoder, then lock, then context. So CtxLockDestroy always runs before CtxDestroy on
  // the context the lock was made on.
  virtual int CtxLockCreate(nvenc::CtxLock** l, nvenc::Context* c) { return nvenc::cuvidCtxLockCreate(l, c); }
  virtual int CtxLockDestroy(nvenc::CtxLock* l) { return nvenc::cuvidCtxLockDestroy(l); }
  virtual int CtxLock(nvenc::CtxLock* l, unsigned flags) { return nvenc::cuvidCtxLock(l, flags); }
  virtual int CtxUnlock(nvenc::CtxLock* l, unsigned flags) { return nvenc::cuvidCtxUnlock(l, flags); }
};

// The layer itself; holds no state.
inline NvEncodeApi* LayerApi() {
  // A function-local static is built on the first call, and C++11 makes that thread-safe. Every
  // encoder built with the default constructor argument shares this one object.
  static NvEncodeApi api;
  return &api;
}

}  // namespace vorn::codec
