// The two exports of VornRenderContext.
#include "gl_render_context_v1.h"

render_v1::RenderContext* CreateRenderContext(RenderWindow device_context) {
  return render_v1::GLRenderContext::create(device_context);
}

int DestroyRenderContext(render_v1::RenderContext* context) {
  // Null is accepted and still returns 0; otherwise Release deletes the context, so the pointer
  // must not be used afterwards.
  if (context) context->Release();
  return 0;
}
