// The two exports of VornRenderGL.
#include "gl_render_context.h"

RenderContext* CreateRenderContext(RenderWindow window) { return GLRenderContext::create(window); }

int DestroyRenderContext(RenderContext* context) {
  if (context) context->Release();
  return 0;
}
