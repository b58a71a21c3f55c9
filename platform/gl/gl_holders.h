// Holders that delete their GL object, and scoped binders that bind for one
// scope and bind 0 at its end (they never restore an earlier binding).
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// Clears every byte of a plain record handed to GL code and returns it.
template <class T>
T& zero_fill(T& record) {
  static_assert(std::is_trivially_copyable_v<T>, "only plain records are cleared bytewise");
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  return record;
}

namespace gl_detail {
// Out of line so that this header needs no GL header.
void delete_vertex_arrays(unsigned* id);
void delete_buffers(unsigned* id);
void delete_framebuffers(unsigned* id);
void gen_textures(unsigned count, unsigned* ids);
void delete_textures(unsigned count, unsigned* ids);
}  // namespace gl_detail

// Each holder starts empty; its owner calls glGen* into `id`. Releasing an empty holder does nothing.
#define VORN_GL_ID_HOLDER(name, deleter)              \
  struct name {                                       \
    name() = default;                                 \
    ~name() { release(); }                            \
    name(const name&) = delete;                       \
    name& operator=(const name&) = delete;            \
    void release() {                                  \
      if (id != 0) gl_detail::deleter(&id);           \
      id = 0;                                         \
    }                                                 \
    unsigned id = 0;                                  \
  }
VORN_GL_ID_HOLDER(glVtxObj, delete_vertex_arrays);
VORN_GL_ID_HOLDER(gl_buffer, delete_buffers);
VORN_GL_ID_HOLDER(gl_framebuffer, delete_framebuffers);
#undef VORN_GL_ID_HOLDER

// A set of texture names of one target (GL_TEXTURE_2D in practice).
template <unsigned Target>
struct glTexArray {
  static constexpr unsigned target = Target;
  glTexArray() = default;
  ~glTexArray() { release(); }
  glTexArray(const glTexArray&) = delete;
  glTexArray& operator=(const glTexArray&) = delete;

  void create(unsigned n) {
    release();
    if (n == 0) return;
    ids = new unsigned[n]();
    count = n;
    gl_detail::gen_textures(n, ids);
  }
  void release() {
    if (ids) {
      gl_detail::delete_textures(count, ids);
      delete[] ids;
    }
    ids = nullptr;
    count = 0;
  }
  unsigned& at(unsigned i) { return ids[i]; }

  unsigned count = 0;
  unsigned* ids = nullptr;
};

inline constexpr unsigned gl_texture_2d_target = 3553;  // GL_TEXTURE_2D
using glTex2DArray = glTexArray<gl_texture_2d_target>;

namespace gl_detail {

class glBinder {
 public:
  virtual ~glBinder() = default;
};

class glBufferObjectBinder : public glBinder {
 public:
  glBufferObjectBinder(const gl_buffer& buffer, unsigned target);
  ~glBufferObjectBinder() override;

 private:
  unsigned target_;
};

class glFrameBufferBinder : public glBinder {
 public:
  explicit glFrameBufferBinder(const gl_framebuffer& framebuffer);
  ~glFrameBufferBinder() override;
};

// Any object with bind() and unbind(): a context, a GLSL program.
template <class T>
class glCommonBinder : public glBinder {
 public:
  explicit glCommonBinder(T& object) : object_(object) { object_.bind(); }
  ~glCommonBinder() override { object_.unbind(); }

 private:
  T& object_;
};

void bind_texture_unit(unsigned target, unsigned unit, unsigned name);

// Puts name `unit` of the array on texture unit `unit`.
template <class TexArray>
class glTexBinder : public glBinder {
 public:
  glTexBinder(TexArray& textures, unsigned unit) : unit_(unit) {
    bind_texture_unit(TexArray::target, unit_, textures.at(unit_));
  }
  ~glTexBinder() override { bind_texture_unit(TexArray::target, unit_, 0); }

 private:
  unsigned unit_;
};

// Storage on the caller's stack for any one binder; ends it with the scope.
class binder_slot {
 public:
  binder_slot() = default;
  ~binder_slot() {
    if (binder_) binder_->~glBinder();
  }
  binder_slot(const binder_slot&) = delete;
  binder_slot& operator=(const binder_slot&) = delete;

  template <class B, class... Args>
  B& emplace(Args&&... args) {
    static_assert(sizeof(B) <= sizeof storage_ && alignof(B) <= alignof(std::max_align_t));
    if (binder_) binder_->~glBinder();
    binder_ = nullptr;
    B* b = ::new (static_cast<void*>(storage_)) B(std::forward<Args>(args)...);
    binder_ = b;
    return *b;
  }

 private:
  alignas(std::max_align_t) unsigned char storage_[32];
  glBinder* binder_ = nullptr;
};

inline glBufferObjectBinder& make_buffer_binder(binder_slot& scope, const gl_buffer& buffer, unsigned target) {
  return scope.emplace<glBufferObjectBinder>(buffer, target);
}
inline glFrameBufferBinder& make_framebuffer_binder(binder_slot& scope, const gl_framebuffer& framebuffer) {
  return scope.emplace<glFrameBufferBinder>(framebuffer);
}
template <class Context>
glCommonBinder<Context>& make_context_binder(binder_slot& scope, Context& context) {
  return scope.emplace<glCommonBinder<Context>>(context);
}
template <class Shader>
glCommonBinder<Shader>& make_shader_binder(binder_slot& scope, Shader& program) {
  return scope.emplace<glCommonBinder<Shader>>(program);
}
template <class TexArray>
glTexBinder<TexArray>& make_texture_binder(binder_slot& scope, TexArray& textures, unsigned unit) {
  return scope.emplace<glTexBinder<TexArray>>(textures, unit);
}

}  // namespace gl_detail
