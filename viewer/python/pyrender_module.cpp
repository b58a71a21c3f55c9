// PYRender: the viewer's records and classes as scripts see them. Objects the
// viewer hands to a script are its own, not copies, and valid only during the
// call that hands them over.
#include <boost/python.hpp>

#include <cstring>
#include <memory>

#include "common/pixel_format.h"
#include "common/tex_src_info.h"
#include "common/vorn_image.h"
#include "pipeline_wrap.h"
#include "script_gl.h"
#include "script_modules.h"
#include "script_pointer.h"
#include "viewer/gl/render_context.h"
#include "viewer/gl/render_image.h"
#include "platform/gl/shader.h"
#include "viewer/loader/data_transfer.h"

#include <GL/glew.h>

namespace bp = boost::python;

// An interface of one operation that nothing implements yet.
class IBasicRender {
 public:
  // Scripts reach this through basic_render_upload, which turns their pointer object into the
  // void* argument.
  virtual int upload(int a, int b, int c, int d, void* pointer, int e) = 0;

 protected:
  // Protected and non-virtual: an object cannot be deleted through an IBasicRender pointer.
  ~IBasicRender() = default;
};

namespace {

// A view of the four entries of a fixed array inside a viewer record. Entries
// are copied in and out bytewise: the pointer view serves both the 64-bit
// source addresses of tag_TexSrcInfo and the plane pointers of vornImage.
template <class T>
struct wrap_c_array {
  // Every viewed array must hold exactly this many entries, which view_of checks at compile time.
  static constexpr int kCount = 4;
  // Address of entry 0 inside a viewer record; the view owns nothing. keeps_owner keeps the
  // record's Python object alive while the view lives.
  void* first = nullptr;

  unsigned char* entry(int i) const {
    // E.g. index 4 raises IndexError "index 4 is outside 0 to 3".
    if (i < 0 || i >= kCount) raise_script_error(PyExc_IndexError, "index %d is outside 0 to %d", i, kCount - 1);
    // Byte offset of entry i, e.g. 24 for entry 3 of a pointer view.
    return static_cast<unsigned char*>(first) + sizeof(T) * static_cast<unsigned>(i);
  }
  T get(int i) const {
    T value;
    // A bytewise copy lets a void* view read entries stored as uint64_t without reinterpreting the
    // array's type.
    std::memcpy(&value, entry(i), sizeof value);
    return value;
  }
  void set(int i, T value) const { std::memcpy(entry(i), &value, sizeof value); }
};
using uint32_view = wrap_c_array<uint32_t>;
using pointer_view = wrap_c_array<void*>;
// A pointer and a 64-bit address must take the same 8 bytes, or the pointer view would split
// tex_buffer entries.
static_assert(sizeof(void*) == sizeof(uint64_t) && sizeof(uint8_t*) == sizeof(void*));

uint32_t uint32_view_get(const uint32_view& v, int i) { return v.get(i); }
void uint32_view_set(const uint32_view& v, int i, uint32_t value) { v.set(i, value); }
// The pointer object is made without an owner; it stays valid only as long as the record's
// storage.
bp::object pointer_view_get(const pointer_view& v, int i) { return make_script_pointer(v.get(i)); }
void pointer_view_set(const pointer_view& v, int i, const bp::object& p) {
  // Only the address is stored; any size the script pointer carries is dropped.
  void* address = read_script_pointer(p, "pointer").address;
  v.set(i, address);
}

template <class T, class Array>
wrap_c_array<T> view_of(Array& array) {
  // E.g. uint32_t[4] is 16 bytes and uint64_t[4] is 32.
  static_assert(sizeof(array) == sizeof(T) * 4);
  return wrap_c_array<T>{static_cast<void*>(&array[0])};
}

// glTex2DArray
unsigned tex_array_get(glTex2DArray& textures, int i) {
  // A negative index is rejected before the unsigned cast, so it cannot wrap into a large value.
  if (i < 0 || static_cast<unsigned>(i) >= textures.count)
    raise_script_error(PyExc_IndexError, "texture %d of an array of %u", i, textures.count);
  return textures.at(static_cast<unsigned>(i));
}

// Shader: every call reaches GL, so each checks for a context first.
std::shared_ptr<shader> make_shader() {
  // A new Shader needs glCreateProgram, so its entry point is checked before the object is made.
  require_gl("Shader()", reinterpret_cast<const void*>(glCreateProgram));
  return std::make_shared<shader>();
}
void require_program(const char* what) { require_gl(what, reinterpret_cast<const void*>(glUseProgram)); }

int shader_set_shader(shader& s, unsigned type, const std::string& source, unsigned length) {
  require_program("Shader.set_shader");
  // E.g. a 10-byte source with length 12 raises ValueError, so set_shader never reads past the
  // string.
  if (length > source.size())
    raise_script_error(PyExc_ValueError, "Shader.set_shader: length %u is longer than the %zu bytes of the source",
                       length, source.size());
  return s.set_shader(type, source.c_str(), length);
}
// The comma operator runs the check first and returns the shader's own result.
int shader_link(shader& s) { return require_program("Shader.link"), s.link(); }
int shader_reset(shader& s) { return require_program("Shader.reset"), s.reset(); }
int shader_bind(shader& s) { return require_program("Shader.bind"), s.bind(); }
int shader_unbind(shader& s) { return require_program("Shader.unbind"), s.unbind(); }
void shader_bind_attrib(shader& s, int index, const std::string& name) {
  require_program("Shader.bind_attrib_location");
  s.bind_attrib_location(index, name.c_str());
}

// Each macro defines a wrapper named after the setter and its arity, e.g. set_uniform2f_2(s, name,
// x, y, loc). Every wrapper checks GL before forwarding.
#define VORN_UNIFORM(fn, T)                                                                        \
  bool fn##_1(shader& s, const std::string& n, T x, int loc) {                                     \
    return require_program("Shader." #fn), s.fn(n.c_str(), x, loc);                              \
  }
#define VORN_UNIFORM2(fn, T)                                                                       \
  bool fn##_2(shader& s, const std::string& n, T x, T y, int loc) {                                \
    return require_program("Shader." #fn), s.fn(n.c_str(), x, y, loc);                            \
  }
#define VORN_UNIFORM3(fn, T)                                                                       \
  bool fn##_3(shader& s, const std::string& n, T x, T y, T z, int loc) {                           \
    return require_program("Shader." #fn), s.fn(n.c_str(), x, y, z, loc);                         \
  }
#define VORN_UNIFORM4(fn, T)                                                                       \
  bool fn##_4(shader& s, const std::string& n, T x, T y, T z, T w, int loc) {                      \
    return require_program("Shader." #fn), s.fn(n.c_str(), x, y, z, w, loc);                      \
  }
// These instantiations produce the functions bound as Shader.set_uniform* below.
VORN_UNIFORM(set_uniform1f, float)
VORN_UNIFORM2(set_uniform2f, float)
VORN_UNIFORM3(set_uniform3f, float)
VORN_UNIFORM4(set_uniform4f, float)
VORN_UNIFORM(set_uniform1i, int)
VORN_UNIFORM2(set_uniform2i, int)
VORN_UNIFORM3(set_uniform3i, int)
VORN_UNIFORM4(set_uniform4i, int)
VORN_UNIFORM(set_uniform1ui, unsigned)
VORN_UNIFORM2(set_uniform2ui, unsigned)
VORN_UNIFORM3(set_uniform3ui, unsigned)
VORN_UNIFORM4(set_uniform4ui, unsigned)
#undef VORN_UNIFORM
#undef VORN_UNIFORM2
#undef VORN_UNIFORM3
#undef VORN_UNIFORM4

// The matrix setters read count matrices of n x n floats at the pointer.
template <int N, bool (shader::*Set)(const char*, int, unsigned char, const float*, int)>
bool shader_matrix(shader& s, const std::string& n, int count, unsigned char transpose, const bp::object& values,
                   int loc) {
  require_program("Shader.set_uniform_matrix");
  const script_pointer p = read_script_pointer(values, "the matrix values");
  // Count is checked before the size is computed, so the extent is never negative.
  if (count < 0) raise_script_error(PyExc_ValueError, "a count of %d matrices is negative", count);
  // The size is computed in 64 bits, e.g. count 2 of 3x3 needs 2 * 3 * 3 * 4 = 72 bytes at the
  // pointer.
  check_script_extent(p, static_cast<int64_t>(count) * N * N * static_cast<int64_t>(sizeof(float)),
                      "Shader.set_uniform_matrix");
  return (s.*Set)(n.c_str(), count, transpose, static_cast<const float*>(p.address), loc);
}

bool shader_matrix_4x4(shader& s, const std::string& n, int count, unsigned char transpose,
                       const vorn::Matrix4& m) {
  require_program("Shader.set_uniform_matrix_4x4");
  // One Matrix44 holds one matrix: a larger count would read past it.
  if (count < 0 || count > 1)
    raise_script_error(PyExc_ValueError, "Shader.set_uniform_matrix_4x4: count %d, one matrix is given", count);
  // The location is always -1 here, so the uniform is looked up by name.
  return s.set_uniform_matrix4fv(n.c_str(), count, transpose, m.data(), -1);
}

// TexBuffer
std::shared_ptr<TexBuffer> make_tex_buffer(long long size) {
  // The accepted size runs from 0 to 0xffffffff; e.g. 2^32 raises ValueError.
  if (size < 0) raise_script_error(PyExc_ValueError, "TexBuffer(%lld): the size is negative", size);
  if (static_cast<unsigned long long>(size) > 0xffffffffULL)
    raise_script_error(PyExc_ValueError, "TexBuffer(%lld): the size does not fit in 32 bits", size);
  auto buffer = std::make_shared<TexBuffer>();
  // A failed resize raises MemoryError rather than returning an empty buffer.
  if (buffer->resize(static_cast<uint64_t>(size)) != 0)
    raise_script_error(PyExc_MemoryError, "TexBuffer(%lld): no memory", size);
  return buffer;
}
bp::object tex_buffer_data(const bp::object& self) {
  const TexBuffer& buffer = bp::extract<const TexBuffer&>(self);
  // The buffer's Python object is passed with the address as its owner.
  return make_script_pointer(buffer.data, self.ptr());
}
uint32_t tex_buffer_size(const TexBuffer& buffer) { return buffer.size; }

// IDataTransfer
long long transfer_load(IDataTransfer& source, const bp::object& source_address, const bp::object& destination,
                        long long size) {
  // The source address travels as a 64-bit number, which is the form load takes.
  const uint64_t address = reinterpret_cast<uintptr_t>(read_script_pointer(source_address, "source_address").address);
  const script_pointer target = read_script_pointer(destination, "destination");
  // The destination is checked for size bytes before anything is read; a size of 0 then returns 0
  // without calling load.
  check_script_extent(target, size, "IDataTransfer.load");
  if (size == 0) return 0;
  return source.load(address, target.address, size);
}

int basic_render_upload(IBasicRender& r, int a, int b, int c, int d, const bp::object& p, int e) {
  // Only the pointer argument is converted; the other values pass through unchanged.
  return r.upload(a, b, c, d, read_script_pointer(p, "pointer").address, e);
}

// The read-only properties below are built from these getters.
unsigned vtx_id(const glVtxObj& v) { return v.id; }
unsigned shader_id(const shader& s) { return s.id(); }
uint32_t rc_tex_format(const VViewerRC& rc) { return rc.gl_tex_format; }

// Each getter returns a view over a fixed array in the record: line sizes as numbers, addresses as
// script pointers.
uint32_view info_line_size(tag_TexSrcInfo& info) { return view_of<uint32_t>(info.line_size); }
pointer_view info_tex_buffer(tag_TexSrcInfo& info) { return view_of<void*>(info.tex_buffer); }
uint32_view image_line_size(vornImage& image) { return view_of<uint32_t>(image.line_size); }
pointer_view image_data(vornImage& image) { return view_of<void*>(image.data); }

// Returns None.
bp::object def_void() { return bp::object(); }

}  // namespace

BOOST_PYTHON_MODULE(PYRender) {
  // Pixel-format codes scripts can name, under the table's constant names: 0 to 15
  // but rgba32, which scripts have always used as a number.
  for (uint32_t code = pixel_format_unknown; code <= pixel_format_bgra32; ++code)
    if (code != pixel_format_rgba32) bp::scope().attr(pixel_format_table[code].constant_name) = static_cast<int>(code);

  using ref = bp::return_internal_reference<>;
  using keeps_owner = bp::with_custodian_and_ward_postcall<0, 1>;

  // A view can be built only as a copy of another. It supports v[i] and v[i] = x, but no len or
  // iteration.
  bp::class_<uint32_view>("wrap_c_array_uint32_t", bp::init<const uint32_view&>())
      .def("__getitem__", &uint32_view_get)
      .def("__setitem__", &uint32_view_set);
  bp::class_<pointer_view>("wrap_c_array_void_t", bp::init<const pointer_view&>())
      .def("__getitem__", &pointer_view_get)
      .def("__setitem__", &pointer_view_set);

  // Scripts cannot create these; they read id only.
  bp::class_<glVtxObj, boost::noncopyable>("glVtxObj", bp::no_init).add_property("id", &vtx_id);
  // Unlike the other records, this class can be default-constructed from scripts; indexing is
  // bounds-checked.
  bp::class_<glTex2DArray, boost::noncopyable>("glTex2DArray ").def("__getitem__", &tex_array_get);
  // Exposed without members; scripts pass it to set_uniform_matrix_4x4 and get it from mvp_mat44.
  bp::class_<vorn::Matrix4>("Matrix44");

  // The shared_ptr holder lets make_constructor use make_shader, so Shader() checks GL first.
  // set_uniform is another name for set_uniform1f, and loc defaults to -1.
  bp::class_<shader, std::shared_ptr<shader>, boost::noncopyable>("Shader", bp::no_init)
      .def("__init__", bp::make_constructor(&make_shader))
      .add_property("id", &shader_id)
      .def("set_shader", &shader_set_shader)
      .def("link", &shader_link)
      .def("reset", &shader_reset)
      .def("bind", &shader_bind)
      .def("unbind", &shader_unbind)
      .def("set_uniform", &set_uniform1f_1, (bp::arg("name"), "x", bp::arg("loc") = -1))
      .def("set_uniform1f", &set_uniform1f_1, (bp::arg("name"), "x", bp::arg("loc") = -1))
      .def("set_uniform2f", &set_uniform2f_2, (bp::arg("name"), "x", "y", bp::arg("loc") = -1))
      .def("set_uniform3f", &set_uniform3f_3, (bp::arg("name"), "x", "y", "z", bp::arg("loc") = -1))
      .def("set_uniform4f", &set_uniform4f_4, (bp::arg("name"), "x", "y", "z", "w", bp::arg("loc") = -1))
      .def("set_uniform1i", &set_uniform1i_1, (bp::arg("name"), "x", bp::arg("loc") = -1))
      .def("set_uniform2i", &set_uniform2i_2, (bp::arg("name"), "x", "y", bp::arg("loc") = -1))
      .def("set_uniform3i", &set_uniform3i_3, (bp::arg("name"), "x", "y", "z", bp::arg("loc") = -1))
      .def("set_uniform4i", &set_uniform4i_4, (bp::arg("name"), "x", "y", "z", "w", bp::arg("loc") = -1))
      .def("set_uniform1ui", &set_uniform1ui_1, (bp::arg("name"), "x", bp::arg("loc") = -1))
      .def("set_uniform2ui", &set_uniform2ui_2, (bp::arg("name"), "x", "y", bp::arg("loc") = -1))
      .def("set_uniform3ui", &set_uniform3ui_3, (bp::arg("name"), "x", "y", "z", bp::arg("loc") = -1))
      .def("set_uniform4ui", &set_uniform4ui_4, (bp::arg("name"), "x", "y", "z", "w", bp::arg("loc") = -1))
      .def("set_uniform_matrix2fv", &shader_matrix<2, &shader::set_uniform_matrix2fv>,
           (bp::arg("name"), "count", "transpose", "values", bp::arg("loc") = -1))
      .def("set_uniform_matrix3fv", &shader_matrix<3, &shader::set_uniform_matrix3fv>,
           (bp::arg("name"), "count", "transpose", "values", bp::arg("loc") = -1))
      .def("set_uniform_matrix4fv", &shader_matrix<4, &shader::set_uniform_matrix4fv>,
           (bp::arg("name"), "count", "transpose", "values", bp::arg("loc") = -1))
      .def("set_uniform_matrix_4x4", &shader_matrix_4x4)
      .def("bind_attrib_location", &shader_bind_attrib);

  // current_vao_buffer is returned by reference without tying its lifetime to the RenderParam
  // object.
  bp::class_<RenderParam>("RenderParam", bp::no_init)
      .add_property("current_vao_buffer",
                    bp::make_getter(&RenderParam::current_vao_buffer, bp::return_value_policy<bp::reference_existing_object>()))
      .def_readwrite("is_using_flip", &RenderParam::is_using_flip)
      .def_readwrite("is_flip_horizontal", &RenderParam::is_flip_horizontal)
      .def_readwrite("is_flip_vertical", &RenderParam::is_flip_vertical);

  bp::class_<VViewerRC, boost::noncopyable>("VViewerRC", bp::no_init)
      .add_property("mvp_mat44", bp::make_getter(&VViewerRC::mvp_mat44, ref()))
      .add_property("gl_tex_format", &rc_tex_format);

  // Built only through make_tex_buffer, so every size is range-checked.
  bp::class_<TexBuffer, std::shared_ptr<TexBuffer>, boost::noncopyable>("TexBuffer", bp::no_init)
      .def("__init__", bp::make_constructor(&make_tex_buffer))
      .add_property("data", &tex_buffer_data)
      .add_property("size", &tex_buffer_size);

  bp::class_<TexImage, boost::noncopyable>("TexImage", bp::no_init)
      .add_property("tex_info", bp::make_getter(&TexImage::tex_info, ref()), bp::make_setter(&TexImage::tex_info))
      .add_property("gl_tex_src_array", bp::make_getter(&TexImage::gl_tex_src_array, ref()));

  bp::class_<tag_TexSrcInfo>("TexSrcInfo", bp::no_init)
      .def_readwrite("width", &tag_TexSrcInfo::width)
      .def_readwrite("height", &tag_TexSrcInfo::height)
      .def_readwrite("pixel_format", &tag_TexSrcInfo::pixel_format)
      .add_property("tex_buffer", bp::make_function(&info_tex_buffer, keeps_owner()))
      .add_property("line_size", bp::make_function(&info_line_size, keeps_owner()));

  // Default-constructible; script pipelines derive from it and must run IPipeline.__init__ before
  // script_pipeline accepts them.
  bp::class_<PipelineWrap, boost::noncopyable>("IPipeline");

  // Only load is exposed, through transfer_load and its extent check.
  bp::class_<IDataTransfer, boost::noncopyable>("IDataTransfer", bp::no_init).def("load", &transfer_load);
  bp::class_<IBasicRender, boost::noncopyable>("IBasicRender", bp::no_init).def("upload", &basic_render_upload);

  // line_size and data are views into the image; the other fields are read and written directly.
  bp::class_<vornImage>("VImage", bp::no_init)
      .add_property("line_size", bp::make_function(&image_line_size, keeps_owner()))
      .add_property("data", bp::make_function(&image_data, keeps_owner()))
      .def_readwrite("width", &vornImage::width)
      .def_readwrite("height", &vornImage::height)
      .def_readwrite("width_max", &vornImage::width_max)
      .def_readwrite("height_max", &vornImage::height_max)
      .def_readwrite("pixel_format", &vornImage::pixel_format);

  // Scripts call def_void() to get None.
  bp::def("def_void", &def_void);
}
