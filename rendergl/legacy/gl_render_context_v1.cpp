/*
 * Serves the older render-context interface on one plug-in GL context. CreateTexture sizes a
 * GLTexture2D by the texture count of the pixel-format code, and Upload redefines every plane's
 * RGBA storage and sends any given pixels through the owning context's upload pixel buffers.
 * ReadTexture returns plane 0 through the read-back buffers, BindTextures keeps the list of units
 * it filled so that a call without bindings can empty them, and SetRenderTargets draws into
 * textures through one framebuffer made on first use. A texture reaches its context through its
 * owner pointer, so it may be uploaded only while that context lives. Release makes the context
 * current only long enough to delete what it owns, then gives the host back its own current
 * context.
 */
#include "gl_render_context_v1.h"

#include <GL/glew.h>

#include <algorithm>
#include <new>

#include "common/format_planes.h"
#include "common/pixel_format.h"
#include "platform/debug_output.h"
#include "rendergl/core/glsl_shader.h"
#include "platform/gl/gl_error.h"
#include "rendergl/core/plugin_formats.h"

namespace render_v1 {

namespace {

// Prefix of every debug line this file prints, so the host's debugger output shows which plug-in
// refused a call.
constexpr const char* who = "VornRenderContext";

// Source channels of the one-texture codes; 4-byte pixels go up as RGBA here.
GLTexture2D* ours(Texture* texture) { return dynamic_cast<GLTexture2D*>(texture); }

// Binds the texture and defines level 0 again at the given size with no pixels, so storage exists
// even when no plane data follows. The texture is left bound, and Upload unbinds it after its
// loop; the wrap mode comes from the owning context's clamp_mode.
void define_texture(unsigned name, unsigned clamp_mode, int width, int height, GLenum format) {
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(clamp_mode));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(clamp_mode));
  // The internal format is GL_RGBA whatever `format` names, so a one- or three-channel plane is
  // widened on upload; a null pointer only allocates.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
  VORN_GL_CHECK();
}

}  // namespace

// Only the texture count of the plug-in's upload table is used; 0 means the format has no layout
// and every caller refuses it.
int texture_count_of(int pixel_format) { return plugin_upload(pixel_format).textures; }

// ---- GLTexture2D ----

int GLTexture2D::Upload(int width, int height, int pixel_format, void* const* planes, const int*) {
  // Every check runs before any GL call, so a refused upload leaves the texture's storage and
  // pixels as they were.
  const int count = texture_count_of(pixel_format);
  const char* fault = nullptr;
  if (width < 0 || height < 0) fault = "negative size";
  else if (count == 0) fault = "format without a layout";
  else if (static_cast<unsigned>(count) != names.count) fault = "format of another plane count";
  if (fault) {
    platform::DebugPrintf("%s: texture upload of format %d, %d x %d refused: %s\n", who, pixel_format, width,
                          height, fault);
    return -1;
  }
  // The planes are packed: rows of the plane's own bytes per row.
  const FormatPlaneLayout l =
      format_plane_layout(static_cast<uint32_t>(pixel_format), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  // The format's pixels_per_texel and channels decide each plane's GL width and source format.
  const PluginUpload u = plugin_upload(pixel_format);
  for (int i = 0; i < count; ++i) {
    PlaneTransfer t;
    t.type = GL_UNSIGNED_BYTE;
    t.pitch = l.pitches[i];
    t.height = static_cast<int>(l.rows[i]);
    // A texel can hold more than one pixel: a plane 640 pixels wide with pixels_per_texel 2
    // becomes a 320-texel texture.
    t.width = static_cast<int>(l.widths[i] / u.pixels_per_texel);
    // Three channels go up as RGB, one as RED, and any other count as RGBA.
    t.format = u.channels == 1 ? GL_RED : (u.channels == 3 ? GL_RGB : GL_RGBA);
    // A null planes array, or a null entry, still defines the texture's size but skips the
    // transfer for that plane.
    t.data = planes ? planes[i] : nullptr;
    // Storage is defined again on every upload, so a later call with another size resizes the
    // texture.
    define_texture(names.at(static_cast<unsigned>(i)), owner->gl.clamp_mode, t.width, t.height, t.format);
    // Pixels go through the owning context's upload pixel buffers, so the owner must still be
    // alive here.
    if (t.data) upload_plane(owner->upload_buffers, i, t);
  }
  // Binds 0 on the active unit so that no texture of this plug-in stays bound after an upload.
  glBindTexture(GL_TEXTURE_2D, 0);
  VORN_GL_CHECK();
  return 0;
}

int GLTexture2D::Release() {
  // The GL names go before the object itself; after this call the pointer is dead.
  names.release();
  delete this;
  return 0;
}

// ---- GLRenderContext ----

GLRenderContext* GLRenderContext::create(RenderWindow device_context) {
  // An allocation failure gives null instead of an exception, the same result as a GL failure
  // below.
  auto* rc = new (std::nothrow) GLRenderContext;
  if (!rc) return nullptr;
  // A nonzero result means no GL context was made for the window; the older plug-in's test expects
  // null for a window id of 0.
  if (rc->gl.create(device_context, who) != 0) {
    delete rc;
    return nullptr;
  }
  return rc;
}

int GLRenderContext::Release() {
  // Captured before bind(), which makes this context current, so that the host's current context
  // can be put back at the end.
  const PluginGLContext::HostCurrent host = gl.host_current();
  // The framebuffer belongs to this context alone: delete it while it is current.
  if (gl.bind()) {
    // The framebuffer is unbound before it is deleted.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    framebuffer.release();
    upload_buffers.release();
    readback_buffers.release();
  }
  gl.release();
  PluginGLContext::restore_host(host);  // a host that released us from its own context keeps it
  bound_units.clear();
  delete this;
  return 0;
}

Texture* GLRenderContext::CreateTexture(int width, int height, int pixel_format, void* const* planes,
                                        const int* pitches) {
  // The same format and size checks Upload makes, run first so that no texture object is allocated
  // for a refused request.
  const int count = texture_count_of(pixel_format);
  if (count == 0 || width < 0 || height < 0) {
    platform::DebugPrintf("%s: no texture of format %d, %d x %d\n", who, pixel_format, width, height);
    return nullptr;
  }
  auto* texture = new (std::nothrow) GLTexture2D(this);
  if (!texture) return nullptr;
  // One GL texture per plane; Upload later compares this count with the format it is given.
  texture->names.create(static_cast<unsigned>(count));
  // Upload defines each plane's storage even with null planes, so the texture has its size at
  // once.
  texture->Upload(width, height, pixel_format, planes, pitches);
  return texture;
}

int GLRenderContext::UpdateTexture(Texture* texture, void* const* planes, const int* pitches, int pixel_format,
                                   int width, int height) {
  if (!texture) return -1;
  // The argument order changes here: Upload takes width and height before pixel_format.
  return texture->Upload(width, height, pixel_format, planes, pitches);
}

int GLRenderContext::ReadTexture(Texture* texture, void** destination, const int*, int, int width, int height) {
  // dynamic_cast gives null for a Texture of any other implementation, which is then refused like
  // a null texture.
  GLTexture2D* t = ours(texture);
  if (!t || t->names.count == 0 || !destination || !destination[0] || width < 0 || height < 0) {
    platform::DebugPrintf("%s: nothing to read back\n", who);
    return -1;
  }
  // Only plane 0 is read, into destination[0]; the pitch and format arguments are not used. The
  // older plug-in's test shows RGBA bytes coming back in BGRA order.
  return read_back_bgra(readback_buffers, t->names.at(0), destination[0], width, height);
}

Shader* GLRenderContext::CreateShader() { return new (std::nothrow) GLSLShader; }

// With bindings, binds the first GL texture of each entry to its unit and records that unit; with
// a null list or a count of 0 or less, unbinds every recorded unit and empties the record.
int GLRenderContext::BindTextures(const TextureBinding* bindings, int count) {
  VORN_GL_CHECK();
  if (bindings && count > 0) {
    GLint units = 0;
    // Valid units run from 0 to this limit less one; with a limit of 16, for example, a binding
    // for unit 16 is skipped with a debug line.
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    bound_units.reserve(bound_units.size() + static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const TextureBinding& b = bindings[i];
      GLTexture2D* t = ours(b.texture);
      // A bad unit or a texture not made here would end up on whatever unit was active.
      if (b.unit < 0 || b.unit >= units || (b.texture && (!t || t->names.count == 0))) {
        platform::DebugPrintf("%s: binding %d (unit %d) skipped\n", who, i, b.unit);
        continue;
      }
      glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(b.unit));
      VORN_GL_CHECK();
      if (t) {
        // Only the first GL texture is bound, so the second and third textures of a planar texture
        // never reach a unit through this call.
        glBindTexture(GL_TEXTURE_2D, t->names.at(0));
        bound_units.push_back(b.unit);
      } else {
        glBindTexture(GL_TEXTURE_2D, 0);
        // Unbinding drops the unit from the record, so a later call without bindings does not
        // touch it again.
        auto it = std::find(bound_units.begin(), bound_units.end(), b.unit);
        if (it != bound_units.end()) bound_units.erase(it);
      }
      VORN_GL_CHECK();
    }
  } else {
    for (int unit : bound_units) {
      glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    bound_units.clear();
  }
  // Both paths end with unit 0 active, so later glBindTexture calls, such as the ones in Upload,
  // land on unit 0.
  glActiveTexture(GL_TEXTURE0);
  VORN_GL_CHECK();
  return 0;
}

int GLRenderContext::SetViewport(int x, int y, int width, int height) {
  glViewport(x, y, width, height);
  return 0;
}

int GLRenderContext::Clear(const float* colour) {
  // A null colour keeps whatever clear colour was set before.
  if (colour) glClearColor(colour[0], colour[1], colour[2], colour[3]);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  return 0;
}

int GLRenderContext::SetRenderTargets(Texture* const* targets) {
  // A null list sends drawing back to the window's default framebuffer.
  if (!targets) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    VORN_GL_CHECK();
    return 0;
  }
  // The framebuffer is made on the first call and kept until Release.
  if (framebuffer.id == 0) glGenFramebuffers(1, &framebuffer.id);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.id);
  // At most three targets, attached as colour attachments 0 to 2; the list ends at the first null
  // entry or, with a debug line, at the first texture this plug-in did not make.
  for (int i = 0; i < 3 && targets[i]; ++i) {
    GLTexture2D* t = ours(targets[i]);
    if (!t || t->names.count == 0) {
      platform::DebugPrintf("%s: render target %d is not a texture of this plug-in\n", who, i);
      break;
    }
    // Only level 0 of each target's first GL texture is attached.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), GL_TEXTURE_2D,
                           t->names.at(0), 0);
  }
  // The framebuffer stays bound, so drawing goes into the targets until a call with null.
  return 0;
}

}  // namespace render_v1
