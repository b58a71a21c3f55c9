/*
 * Finds a pipeline's shader file and reads it into a TexBuffer, falling back to a built-in text.
 * find_in_search_path picks the path, read_whole_file loads it with a trailing zero, and
 * load_shader_source joins the two. When nothing is readable, or the file found is empty, the
 * result is a copy of the built-in text. In every case the returned text lives in the caller's
 * buffer.
 */
#include "shader_source.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace vorn {

std::string find_in_search_path(const std::vector<std::string>& folders, const char* file_name) {
  char path[shader_path_buffer_size] = {};
  for (const std::string& folder : folders) {
    // The file name is appended after a slash, so a name that starts with "/" gives a double
    // slash, e.g. "dir" and "/glsl_shader/x.frag" give "dir//glsl_shader/x.frag".
    const int n = std::snprintf(path, sizeof path, "%s/%s", folder.c_str(), file_name);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) {
      // A cut path could name some other file: this folder offers nothing.
      path[0] = '\0';
      continue;
    }
    // The loop stops on the first readable candidate; otherwise path keeps the last one tried, or
    // "" if that one was cut.
    if (::access(path, R_OK) == 0) break;
  }
  return path;
}

// The buffer is emptied first, so every early return leaves it at size 0.
uint32_t read_whole_file(TexBuffer& buffer, const char* path) {
  buffer.resize(0);
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // An empty file reports 0, which load_shader_source treats like a missing one.
  if (size <= 0) return 0;
  in.seekg(0, std::ios::beg);
  // One byte more than the file holds leaves room for the terminating zero; a failed resize
  // reports 0.
  if (buffer.resize(static_cast<uint64_t>(size) + 1) != 0) return 0;
  std::memset(buffer.data, 0, buffer.size);
  in.read(reinterpret_cast<char*>(buffer.data), size);
  const std::streamsize got = in.gcount();
  // Ends the text at the bytes actually read, even if fewer than tellg reported.
  buffer.data[got] = 0;
  if (got <= 0) {
    buffer.resize(0);
    return 0;
  }
  return static_cast<uint32_t>(got);
}

const char* load_shader_source(TexBuffer& buffer, const char* file_name, const char* builtin,
                               const std::vector<std::string>& folders) {
  const std::string path = find_in_search_path(folders, file_name);
  // Any failure to read, including an empty file, selects the built-in text rather than trying the
  // next folder.
  if (read_whole_file(buffer, path.c_str()) == 0) {
    const std::size_t n = std::strlen(builtin);
    buffer.resize(0);
    buffer.resize(n + 1);
    // Copies n + 1 bytes, so the built-in text's own terminator comes along.
    std::memcpy(buffer.data, builtin, n + 1);
  }
  return reinterpret_cast<const char*>(buffer.data);
}

}  // namespace vorn
