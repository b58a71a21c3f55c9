// Raw-plane descriptions as the texture-description dialog gives them (format, size, pitches,
// plane offsets) with the raw file they describe: defaults filled in, planes read through the
// raw-file source and kept, then saved as SaveToRawFile does.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/pixel_format.h"
#include "common/tex_src_info.h"
#include "fuzz_file.h"
#include "viewer/app/plane_snapshot.h"
#include "viewer/dialog/tex_description.h"
#include "viewer/loader/row_file.h"

namespace {
// What the harness reads of one plane; the viewer's own limits are checked elsewhere.
constexpr uint64_t kMaxPlaneBytes = uint64_t{1} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tag_TexSrcInfo info{};
  if (size < sizeof info) return 0;
  std::memcpy(&info, data, sizeof info);
  const std::string file = fuzz::WriteScratch("planes.raw", fuzz::Bytes(data + sizeof info, size - sizeof info));
  if (file.empty()) return 0;
  PlaneDefaultsError error{};
  if (!fill_plane_defaults(info, &error)) return 0;
  const PixelFormatDesc* desc = pixel_format_desc(info.pixel_format);
  if (desc == nullptr) return 0;

  DataTransferPtr source = loader::RowFile::open(file);
  if (!source) return 0;
  vorn::PlaneSnapshot snapshot;
  {
    DataTransferPtr recorder = snapshot.record(source.get());
    for (int i = 0; i < desc->plane_count; ++i) {
      const PlaneGeometry g = pixel_format_plane(info.pixel_format, i, info.width, info.height);
      const uint64_t bytes = uint64_t{info.line_size[i]} * g.rows;
      if (bytes == 0 || bytes > kMaxPlaneBytes) continue;
      std::vector<uint8_t> plane(bytes);
      recorder->load(info.tex_buffer[i], plane.data(), static_cast<int64_t>(bytes));
    }
  }
  vorn::write_raw_planes(file + ".saved", snapshot, info);
  return 0;
}
