// JPEG files written by libjpeg itself, in memory: what a real encoder makes of a picture with
// the settings a test gives.
#pragma once

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace fixture {

// A w x h picture of components samples a pixel (1: grey, 3: RGB). set_up changes libjpeg's
// defaults before compression starts; sample(x, y, c) gives the samples row by row from the top.
// Empty when libjpeg refuses the settings.
inline std::string WriteJpegWithLibjpeg(unsigned w, unsigned h, int components,
                                        const std::function<void(jpeg_compress_struct&)>& set_up,
                                        const std::function<unsigned char(unsigned x, unsigned y, int c)>& sample) {
  struct ErrorExit {
    jpeg_error_mgr mgr;
    std::jmp_buf at;
  };
  jpeg_compress_struct cinfo{};
  ErrorExit err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->at, 1); };
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  std::vector<unsigned char> row(size_t{w} * static_cast<unsigned>(components));
  if (setjmp(err.at) != 0) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  set_up(cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < h) {
    const unsigned y = cinfo.next_scanline;
    for (unsigned x = 0; x < w; ++x)
      for (int c = 0; c < components; ++c)
        row[x * static_cast<unsigned>(components) + static_cast<unsigned>(c)] = sample(x, y, c);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string file(reinterpret_cast<char*>(out), out_size);
  std::free(out);
  return file;
}

}  // namespace fixture
