// The exported C interface of libVornColorSpace.
//
// Byte orders of the conversions: rgb24 is stored B, G, R (unlike the viewer's
// rgb24, which is R, G, B); bgra32 is B, G, R, A; rgba32 is R, G, B, A; yuva is
// Y, U, V, A and goes to nv12 as it is. rgb24 to rgba32 and rgba32 or bgra32 to
// rgb24 move bytes without reordering them (the widened pixel's fourth byte is
// 255). RGB to YUV uses the full-range JPEG equations, truncated. nv12 is one
// plane: luma rows, then chroma rows (U, V pairs) from row `height`.
#pragma once

#include "common/func_tables.h"
#include "common/vorn_image.h"

#define VORN_CS_EXPORT __attribute__((visibility("default")))

struct ColorConverter;

extern "C" {
// Images.
VORN_CS_EXPORT int VornImage_Malloc(vornImage* img, int memory_kind, int pixel_format, int width, int height);
VORN_CS_EXPORT int VornImage_Free(vornImage* img);
VORN_CS_EXPORT int VornImage_GetSize(const vornImage* img);

// Library.
VORN_CS_EXPORT int Vorn_Init(int interop);
VORN_CS_EXPORT int Vorn_Uninit();
VORN_CS_EXPORT void* FuncVTBL(int kind);
// One do-nothing function under seven names; callers pass whatever they like.
VORN_CS_EXPORT int VImage_Blt(...);
VORN_CS_EXPORT int Vorn_CreateDeinterlaceCtx(...);
VORN_CS_EXPORT int Vorn_Deinterlace(...);
VORN_CS_EXPORT int Vorn_DeinterlaceImage(...);
VORN_CS_EXPORT int Vorn_DestroyDeinterlaceCtx(...);
VORN_CS_EXPORT int Vorn_StartDeinterlace(...);
VORN_CS_EXPORT int Vorn_StopDeinterlace(...);

// Stream sets.
VORN_CS_EXPORT VornEvent* VornEvent_Create(unsigned count);
VORN_CS_EXPORT VornEvent* VornEvent_CreateWithImage(const vornImage* img);
VORN_CS_EXPORT void* VornEvent_CudaStream(VornEvent* set, unsigned index);
VORN_CS_EXPORT int VornEvent_Query(VornEvent* set, int index);
VORN_CS_EXPORT int VornEvent_Synchronize(VornEvent* set, int index);
VORN_CS_EXPORT int VornEvent_Destroy(VornEvent* set);

// Plane operations.
VORN_CS_EXPORT int VornImage_CopyImage(vornImage* dst, const vornImage* src, VornEvent* set);
VORN_CS_EXPORT int VornImage_CopyImageAsync(vornImage* dst, const vornImage* src, VornEvent* set);
VORN_CS_EXPORT int VornImage_CopyImageDrv(vornImage* dst, const vornImage* src, VornEvent* set);
VORN_CS_EXPORT int VornImage_Flip(vornImage* dst, vornImage* src, VornEvent* set);
VORN_CS_EXPORT int VornImage_Split(vornImage* dst0, vornImage* dst1, const vornImage* src, VornEvent* set);
VORN_CS_EXPORT int VornImage_Resize(vornImage* dst, const vornImage* src, int mode, VornEvent* set);

// Conversions.
VORN_CS_EXPORT int VornCS_ConvertImg(vornImage* dst, const vornImage* src);
VORN_CS_EXPORT int VornCS_ConvertImgAsync(vornImage* dst, const vornImage* src, VornEvent* set);
VORN_CS_EXPORT ColorConverter* VornCS_Create(int src_format, int dst_format, int width, int height);
VORN_CS_EXPORT int VornCS_Convert(ColorConverter* cs, vornImage* dst, const vornImage* src);
VORN_CS_EXPORT int VornCS_ConvertAsync(ColorConverter* cs, vornImage* dst, const vornImage* src, VornEvent* set);
VORN_CS_EXPORT int VornCS_Destroy(ColorConverter* cs);
VORN_CS_EXPORT const char* VornCS_GetErrorString(ColorConverter* cs);

// DCT and quantisation.
VORN_CS_EXPORT void* VornDCT_Create();
VORN_CS_EXPORT int VornDCT_Destroy(void* dct);
VORN_CS_EXPORT int VornDCT_Dct8x8(void* dct, vornImage* dst, const vornImage* src);
VORN_CS_EXPORT int VornDCT_Dct8x8Async(void* dct, vornImage* dst, const vornImage* src, VornEvent* set);
VORN_CS_EXPORT int VornDCT_Dct8x8_d_yuv420short(vornImage* dst, const vornImage* src);
VORN_CS_EXPORT int VornDCT_Dct8x8_d_yuv422short(vornImage* dst, const vornImage* src);
VORN_CS_EXPORT int VornDCT_Dct8x8Async_d_yuv420short(vornImage* dst, const vornImage* src, VornEvent* set);
VORN_CS_EXPORT int VornDCT_Dct8x8Async_d_yuv422short(vornImage* dst, const vornImage* src, VornEvent* set);
VORN_CS_EXPORT void* VornQuant_Create(int param0, const short* table, int count, int param3, int param4, int param5);
VORN_CS_EXPORT int VornQuant_Destroy(void* quant);
VORN_CS_EXPORT int VornQuant_Quantization(void* quant, vornImage* dst, const vornImage* src);
VORN_CS_EXPORT int VornQuant_QuantizationAsync(void* quant, vornImage* dst, const vornImage* src, VornEvent* set);
VORN_CS_EXPORT int VornQuant_QuantizationMCU_yuv420short(vornImage* dst, const vornImage* src);
VORN_CS_EXPORT int VornQuant_QuantizationMCUAsync_yuv420short(vornImage* dst, const vornImage* src, VornEvent* set);
VORN_CS_EXPORT int VornQuant_SetQuantizationFactor_8x8_short(const short* table, VornEvent* set, int index);
}
