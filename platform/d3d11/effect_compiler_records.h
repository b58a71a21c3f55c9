// The sealed memfds that carry what does not fit a record between the effect compiler and its
// caller: the text, the compiled stage, the messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace d3d11_gl::effect_protocol {

// A memfd holding bytes, sealed against any change; -1 when it cannot be made.
int sealed_memfd(const char* name, std::string_view bytes);

// The bytes of a memfd from another process: false unless it is sealed against any change and
// holds exactly `size` bytes.
bool read_sealed(int memfd, uint64_t size, std::string& bytes);

}  // namespace d3d11_gl::effect_protocol
