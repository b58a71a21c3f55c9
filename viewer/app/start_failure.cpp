/*
 * Prints a start failure to stderr under the viewer's caption and, given a front, also shows it in
 * an error message box.
 */
#include "viewer/app/start_failure.h"

#include <cstdio>

namespace vorn {

void report_start_failure(platform::gui::GuiFront* front, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kStartFailureCaption, text.c_str());
  if (front != nullptr)
    front->MessageBox(nullptr, text, kStartFailureCaption, platform::gui::MB_OK | platform::gui::MB_ICONERROR);
}

}  // namespace vorn
