// Address expressions as typed into the texture-description dialog.
#include <cstdio>
#include <string_view>

#include "viewer/dialog/expression.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The evaluator echoes every token to the standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    evaluate_expression(text);
  } catch (const ExpressionError&) {
    // a division without a 64-bit result: the dialog reports it
  }
  tokenize_expression(text);
  return 0;
}
