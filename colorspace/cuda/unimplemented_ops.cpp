// Conversion, DCT and quantisation entry points. Their kernels are not built
// yet, so each refuses (negative result or null) rather than pretending to
// work; the file goes away as those stages land on the executor.
#include "vorn_colorspace.h"

extern "C" {

int VornCS_ConvertImg(vornImage*, const vornImage*) { return -1; }
int VornCS_ConvertImgAsync(vornImage*, const vornImage*, VornEvent*) { return -1; }
ColorConverter* VornCS_Create(int, int, int, int) { return nullptr; }
int VornCS_Convert(ColorConverter*, vornImage*, const vornImage*) { return -1; }
int VornCS_ConvertAsync(ColorConverter*, vornImage*, const vornImage*, VornEvent*) { return -1; }
int VornCS_Destroy(ColorConverter*) { return 0; }
const char* VornCS_GetErrorString(ColorConverter*) { return "null ptr"; }

void* VornDCT_Create() { return nullptr; }
int VornDCT_Destroy(void*) { return 0; }
int VornDCT_Dct8x8(void*, vornImage*, const vornImage*) { return -1; }
int VornDCT_Dct8x8Async(void*, vornImage*, const vornImage*, VornEvent*) { return -1; }
int VornDCT_Dct8x8_d_yuv420short(vornImage*, const vornImage*) { return -1; }
int VornDCT_Dct8x8_d_yuv422short(vornImage*, const vornImage*) { return -1; }
int VornDCT_Dct8x8Async_d_yuv420short(vornImage*, const vornImage*, VornEvent*) { return -1; }
int VornDCT_Dct8x8Async_d_yuv422short(vornImage*, const vornImage*, VornEvent*) { return -1; }
void* VornQuant_Create(int, const short*, int, int, int, int) { return nullptr; }
int VornQuant_Destroy(void*) { return 0; }
int VornQuant_Quantization(void*, vornImage*, const vornImage*) { return -1; }
int VornQuant_QuantizationAsync(void*, vornImage*, const vornImage*, VornEvent*) { return -1; }
int VornQuant_QuantizationMCU_yuv420short(vornImage*, const vornImage*) { return -1; }
int VornQuant_QuantizationMCUAsync_yuv420short(vornImage*, const vornImage*, VornEvent*) { return -1; }
int VornQuant_SetQuantizationFactor_8x8_short(const short*, VornEvent*, int) { return -1; }

}  // extern "C"
