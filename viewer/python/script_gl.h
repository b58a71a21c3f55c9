// What every GL call made for a script checks first: a script may run before
// the viewer has a context (at import, in a constructor) and must get an error
// rather than a call through a null entry point.
#pragma once

// Raises RuntimeError naming `what` unless a GL context is current on this
// thread and the extension loader has filled `entry_point` (pass any non-null
// value for core entry points that need no loader).
void require_gl(const char* what, const void* entry_point);

// Bytes a glTexImage2D or glTexSubImage2D of width x height pixels reads
// under the current unpack state; raises ValueError for a format or type
// whose pixel size is unknown. Needs a current context.
long long gl_upload_bytes(int width, int height, unsigned format, unsigned type);
