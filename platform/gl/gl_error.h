// The GL error report: every pending GL error drained into the debugger output.
#pragma once

#include <cstddef>

// The one process-wide text buffer every report is formatted into.
inline constexpr std::size_t gl_error_buffer_size = 1024;
char* gl_error_buffer();

// Drains the error queue, one "glError: %s caught at %s:%u\n" line per pending code;
// true when there was one.
bool gl_check_error(const char* file, unsigned line);
// Reports at most one pending code (destructors, where the queue may be long).
void gl_check_one_error(const char* file, unsigned line);

// The text for a code; GLU's text, or a fixed text for codes GLU does not know.
const char* gl_error_text(unsigned code);

#define VORN_GL_CHECK() ::gl_check_error(__FILE_NAME__, __LINE__)
#define VORN_GL_CHECK_ONE() ::gl_check_one_error(__FILE_NAME__, __LINE__)
