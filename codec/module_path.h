// Files found relative to the encoder library's own folder.
#pragma once

namespace vorn::codec {

// The folder of the file this code was loaded from, with its trailing '/';
// empty when it cannot be found.
const char* ModuleDirectory();

// The module folder and `relative` joined with "%s/%s" in a buffer of the calling
// thread, valid until that thread calls again. Empty when the result would not
// fit a path.
const char* ModuleRelativePath(const char* relative);

}  // namespace vorn::codec
