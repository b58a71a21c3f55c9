// Where a pipeline's GLSL texts come from: the first readable shader file under
// the search folders, else the built-in text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/gl/pipeline_interface.h"

namespace vorn {

// Candidates are "%s/%s" of folder and file name.
inline constexpr std::size_t shader_path_buffer_size = 1040;

// The first readable candidate; when none is, the last one tried (empty for an
// empty list). A candidate longer than the path buffer is skipped.
std::string find_in_search_path(const std::vector<std::string>& folders, const char* file_name);

// The whole file, followed by a zero byte, into `buffer`; its size, 0 when it does
// not open, is empty or does not fit in the buffer.
uint32_t read_whole_file(TexBuffer& buffer, const char* path);

// The text of the file found for `file_name`, or `builtin` when there is none or it
// is empty. Points into `buffer`, zero-terminated.
const char* load_shader_source(TexBuffer& buffer, const char* file_name, const char* builtin,
                               const std::vector<std::string>& folders);

}  // namespace vorn
