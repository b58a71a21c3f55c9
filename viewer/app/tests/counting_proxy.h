// The call log of the counting stand-in proxy.
#pragma once

#include <string>

#include "common/vorn_image.h"

inline constexpr int kCountingProxyMaxCalls = 256;

struct CountingProxyCall {
  char kind;  // 'V' FuncVTBL (format = kind), 'I' Init, 'U' Uninit, 'M' Malloc, 'F' Free
  int format, width, height;
  const vornImage* image;
};

struct CountingProxyLog {
  int count = 0;
  CountingProxyCall calls[kCountingProxyMaxCalls];

  // The kinds in call order, "VVVIFMFM...".
  std::string kinds() const {
    std::string s;
    for (int i = 0; i < count && i < kCountingProxyMaxCalls; ++i) s.push_back(calls[i].kind);
    return s;
  }
  void clear() { count = 0; }
};

using CountingProxyLogFn = CountingProxyLog* (*)();
