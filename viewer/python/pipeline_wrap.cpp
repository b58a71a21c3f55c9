/*
 * Bridges the viewer's IPipeline calls to a Python object. Each operation runs through guarded,
 * which catches a Python error, reports it and returns a fallback (0, or the table or name kept so
 * far). method finds the script's override or raises AttributeError, so a missing method also
 * takes the fallback. The support table and name are copied into members, keeping the pointers
 * handed out valid past the script call. script_pipeline turns a script object into the IPipeline,
 * or null for None.
 */
#include "pipeline_wrap.h"

#include <boost/python.hpp>

#include "platform/debug_output.h"
#include "python_error.h"
#include "script_pointer.h"
#include "viewer/gl/render_context.h"
#include "viewer/gl/render_image.h"
#include "viewer/loader/data_transfer.h"

namespace bp = boost::python;

namespace {

// Runs one operation; a Python error is reported under the operation's name
// and gives the fallback. Other exceptions pass on.
template <class F, class R>
R guarded(const char* operation, R fallback, F&& call) {
  try {
    return call();
  } catch (const bp::error_already_set&) {
    // The operation name goes to the debugger output before the Python error itself is reported.
    platform::OutputDebugString(std::string("PipelineWrap::") + operation + "\n");
    ReportPythonError();
    return fallback;
  }
}

}  // namespace

bp::override PipelineWrap::method(const char* operation) const {
  // An empty override means the script class does not define this method.
  bp::override f = get_override(operation);
  if (!f) {
    // Names the script's own type in the message when the owning Python object is known.
    PyObject* self = bp::detail::wrapper_base_::get_owner(*this);
    raise_script_error(PyExc_AttributeError, "%s has no method %s()",
                       self ? script_type_name(self).c_str() : "pipeline", operation);
  }
  return f;
}

const pipeline_support_table* PipelineWrap::get_support_table() {
  // A non-empty table is returned without asking the script again; an empty answer leaves it
  // empty, so the next call asks again.
  if (!support_table_.empty()) return &support_table_;
  return guarded("get_support_table", static_cast<const pipeline_support_table*>(&support_table_), [&] {
    const bp::object answer = method("get_support_table")();
    // Each row is read as a (name, code) tuple.
    const bp::list rows(answer);
    const Py_ssize_t count = bp::len(rows);
    support_table_.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      const bp::tuple row(rows[i]);
      std::string text = script_value<std::string>(row[0], "get_support_table() name");
      const auto code = script_value<int32_t>(row[1], "get_support_table() code");
      // A deque does not move its strings when it grows, so the c_str pointers already in the
      // table stay valid.
      support_names_.push_back(std::move(text));
      support_table_.push_back({support_names_.back().c_str(), code});
    }
    return static_cast<const pipeline_support_table*>(&support_table_);
  });
}

const char* PipelineWrap::name() {
  return guarded("name", kFallbackName, [&]() -> const char* {
    bp::object result = method("name")();
    // None gives the fixed kNoName rather than a copy.
    if (result.is_none()) return kNoName;
    const auto text = script_value<std::string>(result, "name() result");
    // Keeps the pointer handed out before valid while the name stays the same.
    if (text != name_) name_ = text;
    return name_.c_str();
  });
}

int PipelineWrap::load(IDataTransfer* source, tag_TexSrcInfo* info, vornImage* destination) {
  return guarded("load", 0, [&] {
    bp::object result = method("load")(bp::ptr(source), bp::ptr(info), bp::ptr(destination));
    return script_value<int>(result, "load() result");
  });
}

int PipelineWrap::upload(VViewerRC* context, vornImage* image, TexImage* texture) {
  return guarded("upload", 0, [&] {
    bp::object result = method("upload")(bp::ptr(context), bp::ptr(image), bp::ptr(texture));
    // The addresses are zeroed after the script returns but before its result is converted. A bad
    // result therefore still leaves them cleared; an exception from the script itself does not.
    for (uint64_t& address : texture->tex_info.tex_buffer) address = 0;
    return script_value<int>(result, "upload() result");
  });
}

int PipelineWrap::upload2(VViewerRC* context, IDataTransfer* source, tag_TexSrcInfo* info, TexImage* texture) {
  return guarded("upload2", 0, [&] {
    // The script's result is ignored; success is always 0.
    method("upload2")(bp::ptr(context), bp::ptr(source), bp::ptr(info), bp::ptr(texture));
    return 0;
  });
}

int PipelineWrap::render(VViewerRC* context, TexImage* texture, RenderParam* param) {
  return guarded("render", 0, [&] {
    bp::object result = method("render")(bp::ptr(context), bp::ptr(texture), bp::ptr(param));
    return script_value<int>(result, "render() result");
  });
}

IPipeline* script_pipeline(const bp::object& object) {
  // None means no pipeline, not an error.
  if (object.is_none()) return nullptr;
  bp::extract<PipelineWrap&> wrap(object);
  if (!wrap.check())
    raise_script_error(PyExc_TypeError,
                       "%s is not a pipeline: derive it from PYRender.IPipeline and run IPipeline.__init__",
                       script_type_name(object.ptr()).c_str());
  // The pointer refers into the Python object, so it is valid only while that object lives.
  return &static_cast<PipelineWrap&>(wrap());
}
