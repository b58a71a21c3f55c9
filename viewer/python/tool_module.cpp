// TOOL: defined for scripts but never registered with the interpreter, so no
// script can import it. ImageResize has no body yet.
#include <boost/python.hpp>

#include "common/vorn_image.h"
#include "script_modules.h"

namespace {
void image_resize(vornImage&, int, int, int, int) {}
}  // namespace

BOOST_PYTHON_MODULE(TOOL) { boost::python::def("ImageResize", &image_resize); }
