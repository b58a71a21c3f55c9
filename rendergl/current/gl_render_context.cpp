/*
 * Turns the host's image planes into GL textures and runs the context that owns them.
 * CreateTexture and UpdateTexture turn a pixel format into plane records through ToTexturePlanes,
 * and GLTexture2D::Upload checks every record with record_fault before it changes any GL state. It
 * then makes one texture name per plane and sends the pixel data through the context's upload
 * buffers. The context owns its GL context, the buffer descriptors and the upload and read-back
 * buffer sets, and each texture keeps a pointer to it for the wrap mode and those buffers.
 */
#include "gl_render_context.h"

#include <GL/glew.h>

#include <new>

#include "common/format_planes.h"
#include "common/pixel_format.h"
#include "gl_vertex_buffer.h"
#include "platform/debug_output.h"
#include "rendergl/core/glsl_shader.h"
#include "platform/gl/gl_error.h"
#include "rendergl/core/plugin_formats.h"

namespace {

// Prefix of every line this file writes to the debugger output.
constexpr const char* who = "VornRenderGL";

GLenum gl_format(int layout) {
  // Indexed by TextureLayout value; the 0 returned for any other value is the marker record_fault
  // reports as an unknown layout.
  static constexpr GLenum formats[] = {GL_RED, GL_RG, GL_RGB, GL_BGR, GL_RGBA, GL_BGRA};
  return layout >= 0 && layout <= 5 ? formats[layout] : 0;
}

GLenum gl_type(int data_type) {
  // Values not listed, texture_type_unsigned_byte among them, give GL_UNSIGNED_BYTE; both
  // 10-10-10-2 values map to the same GL type.
  switch (data_type) {
    case texture_type_byte: return GL_BYTE;
    case texture_type_short: return GL_SHORT;
    case texture_type_int: return GL_INT;
    case texture_type_unsigned_short: return GL_UNSIGNED_SHORT;
    case texture_type_unsigned_short_565: return GL_UNSIGNED_SHORT_5_6_5;
    case texture_type_unsigned_short_565_rev: return GL_UNSIGNED_SHORT_5_6_5_REV;
    case texture_type_unsigned_int: return GL_UNSIGNED_INT;
    case texture_type_unsigned_int_1010102:
    case texture_type_unsigned_int_1010102_alt: return GL_UNSIGNED_INT_10_10_10_2;
    case texture_type_float: return GL_FLOAT;
    default: return GL_UNSIGNED_BYTE;
  }
}

PlaneTransfer transfer_of(const TexturePlane& p) {
  PlaneTransfer t;
  t.width = p.width;
  t.height = p.height;
  t.format = gl_format(p.layout);
  t.type = gl_type(p.data_type);
  t.data = p.data;
  t.pitch = static_cast<uint64_t>(p.pitch);
  return t;
}

// What the GL cannot take, checked before anything changes; null when all is well.
const char* record_fault(const TexturePlane& p) {
  // The checks run in this order, so a record with several faults reports only the first; the
  // pitch checks apply only to a plane that has data.
  if (p.width < 0 || p.height < 0) return "negative size";
  if (gl_format(p.layout) == 0) return "unknown layout";
  if (p.data_type < texture_type_byte || p.data_type > texture_type_float) return "unknown data type";
  if (p.data && p.pitch < 0) return "negative pitch";
  // A zero row size for a plane at least one texel wide is taken as a pitch too short for one row.
  if (p.data && transfer_row_bytes(transfer_of(p)) == 0 && p.width > 0) return "pitch shorter than a row";
  return nullptr;
}

// False for sizes of zero or more; otherwise it logs what was refused, with both sizes, and
// returns true.
bool sizes_fault(int width, int height, const char* what) {
  if (width >= 0 && height >= 0) return false;
  platform::DebugPrintf("%s: %s of %d x %d refused\n", who, what, width, height);
  return true;
}

}  // namespace

TextureDesc linear_texture_desc() {
  TextureDesc d{};
  d.min_filter = 1;
  d.mag_filter = 1;
  return d;
}

// ---- GLTexture2D ----

GLTexture2D::GLTexture2D(GLRenderContext* context) : owner(context), desc(linear_texture_desc()) {}

int GLTexture2D::Upload(const TextureDesc* d, const TexturePlane* planes, int count) {
  const char* fault = nullptr;
  // All validation runs before desc or names change, so a refused record leaves the texture as it
  // was.
  if (!d) fault = "no description";
  else if (count < 1 || count > max_planes) fault = "plane count outside 1..4";
  else if (count > 0 && !planes) fault = "no planes";
  for (int i = 0; !fault && i < count; ++i) fault = record_fault(planes[i]);
  if (fault) {
    platform::DebugPrintf("%s: texture upload refused: %s\n", who, fault);
    return -1;
  }

  desc = *d;
  // One texture name per plane; plane i goes to name i.
  names.create(static_cast<unsigned>(count));
  for (int i = 0; i < count; ++i) {
    const TexturePlane& p = planes[i];
    glBindTexture(GL_TEXTURE_2D, names.at(static_cast<unsigned>(i)));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, desc.mag_filter == 0 ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, desc.min_filter == 0 ? GL_NEAREST : GL_LINEAR);
    // The wrap mode comes from the owning context, so the context must outlive the texture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(owner->gl.clamp_mode));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(owner->gl.clamp_mode));
    const PlaneTransfer t = transfer_of(p);
    // Storage is allocated as RGBA whatever the source layout, and with no pixels; the data
    // follows through the upload buffers.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, p.width, p.height, 0, t.format, t.type, nullptr);
    // A plane without data stays allocated but unfilled. A GL error or a failed transfer stops the
    // upload at this plane, and the earlier planes are already set up.
    const bool refused = VORN_GL_CHECK() || (p.data && !upload_plane(owner->upload_buffers, i, t));
    if (refused) {
      // Unbinds so that later texture calls do not act on the failed texture.
      glBindTexture(GL_TEXTURE_2D, 0);
      platform::DebugPrintf("%s: texture upload failed: the GL refused plane %d (%d x %d, layout %d, type %d)\n",
                            who, i, p.width, p.height, p.layout, p.data_type);
      return -1;
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  VORN_GL_CHECK();
  return 0;
}

int GLTexture2D::Release() {
  names.release();
  // The object no longer exists after this call, so the caller must not use it again.
  delete this;
  return 0;
}

int ToTexturePlanes(TexturePlane* records, int width, int height, int pixel_format, void* const* planes,
                    const int* pitches) {
  const PluginUpload u = plugin_upload(pixel_format);
  // Zero textures marks a format without an upload layout.
  if (u.textures == 0) return -1;
  const int count = u.textures;
  // One channel uploads as red, three as RGB, and any other count as BGRA.
  const TextureLayout layout =
      u.channels == 1 ? texture_layout_red : (u.channels == 3 ? texture_layout_rgb : texture_layout_bgra);
  const FormatPlaneLayout l =
      format_plane_layout(static_cast<uint32_t>(pixel_format), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  for (int i = 0; i < count; ++i) {
    TexturePlane& r = records[i];
    r = TexturePlane{};
    // Plane widths are in pixels and are divided by the pixels packed into one texel, so 1920
    // pixels at 2 per texel give 960 texels.
    r.width = static_cast<int>(l.widths[i] / u.pixels_per_texel);
    r.height = static_cast<int>(l.rows[i]);
    r.layout = layout;
    r.data_type = texture_type_unsigned_byte;
    // Null arrays give records with no data and pitch 0, which Upload allocates without filling.
    r.data = planes ? planes[i] : nullptr;
    r.pitch = pitches ? pitches[i] : 0;
  }
  return count;
}

// ---- GLRenderContext ----

GLRenderContext* GLRenderContext::create(RenderWindow window) {
  auto* rc = new (std::nothrow) GLRenderContext;
  if (!rc) return nullptr;
  // A context whose GL context cannot be made is deleted at once, before any descriptors exist.
  if (rc->gl.create(window, who) != 0) {
    delete rc;
    return nullptr;
  }
  rc->descriptors = make_buffer_descriptors();
  // descriptor_list holds non-owning pointers in the same order; it is the array
  // GetBufferDescriptors returns.
  for (const BufferDescriptorPtr& d : rc->descriptors) rc->descriptor_list.push_back(d.get());
  return rc;
}

int GLRenderContext::Release() {
  // Taken first so the host's current context can be put back after ours has been bound and
  // destroyed.
  const PluginGLContext::HostCurrent host = gl.host_current();
  // Buffers are deleted with this context current, whatever the host made current since.
  if (gl.bind()) {
    upload_buffers.release();
    readback_buffers.release();
  }
  // The pointer list is cleared before the descriptors it points into are freed.
  descriptor_list.clear();
  descriptors.clear();
  gl.release();
  PluginGLContext::restore_host(host);  // a host that released us from its own context keeps it
  delete this;
  return 0;
}

BufferDescriptor** GLRenderContext::GetBufferDescriptors() {
  // Null, not an empty array, when there are no descriptors.
  return descriptor_list.empty() ? nullptr : descriptor_list.data();
}

// Each factory returns null when allocation fails; the caller frees the object through its
// Release.
RenderTargetWindow* GLRenderContext::CreateRenderTargetWindow() { return new (std::nothrow) GLRenderTargetWindow; }
RenderTargetTexture* GLRenderContext::CreateRenderTargetTexture() { return new (std::nothrow) GLRenderTargetTexture; }
PrimitiveStream* GLRenderContext::CreatePrimitiveStream() { return new (std::nothrow) GLPrimitiveStream; }
// The texture keeps this context as its owner for the wrap mode and the upload buffers.
Texture* GLRenderContext::CreateEmptyTexture() { return new (std::nothrow) GLTexture2D(this); }
Shader* GLRenderContext::CreateShader() { return new (std::nothrow) GLSLShader; }
VertexBuffer* GLRenderContext::CreateVertexBuffer() { return new (std::nothrow) GLVertexBuffer; }

int GLRenderContext::SetViewport(int x, int y, int width, int height) {
  glViewport(x, y, width, height);
  return 0;
}

int GLRenderContext::Clear(const float* colour) {
  // A null colour keeps the clear colour set earlier.
  if (colour) glClearColor(colour[0], colour[1], colour[2], colour[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  return 0;
}

int GLRenderContext::MakeCurrent() {
  gl.make_current();
  return 0;
}

int GLRenderContext::DoneCurrent() {
  gl.done_current();
  return 0;
}

Texture* GLRenderContext::CreateTexture(int width, int height, int pixel_format, void* const* planes,
                                        const int* pitches) {
  if (sizes_fault(width, height, "texture")) return nullptr;
  TexturePlane records[3];
  const int count = ToTexturePlanes(records, width, height, pixel_format, planes, pitches);
  if (count < 0) return nullptr;
  auto* texture = new (std::nothrow) GLTexture2D(this);
  if (!texture) return nullptr;
  const TextureDesc linear = linear_texture_desc();
  if (texture->Upload(&linear, records, count) != 0) {
    // Release deletes the texture that failed to upload.
    texture->Release();
    return nullptr;
  }
  return texture;
}

int GLRenderContext::UpdateTexture(Texture* texture, void* const* planes, const int* pitches, int pixel_format,
                                   int width, int height) {
  if (!texture || sizes_fault(width, height, "texture update")) return -1;
  TexturePlane records[3];
  const int count = ToTexturePlanes(records, width, height, pixel_format, planes, pitches);
  if (count < 0) return -1;
  const TextureDesc linear = linear_texture_desc();
  // Both filters are reset to linear on every update, replacing any description the texture had
  // before.
  return texture->Upload(&linear, records, count);
}

int GLRenderContext::ReadTexture(Texture* texture, void** destination, const int*, int, int width, int height) {
  // The cast rejects textures not made by this plug-in.
  auto* t = dynamic_cast<GLTexture2D*>(texture);
  if (!t || t->names.count == 0 || !destination || !destination[0] || sizes_fault(width, height, "read-back")) {
    platform::DebugPrintf("%s: nothing to read back\n", who);
    return -1;
  }
  // Only the first plane is read, into the first destination; the pitches and the pixel format are
  // not used.
  return read_back_bgra(readback_buffers, t->names.at(0), destination[0], width, height);
}
