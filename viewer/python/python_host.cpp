/*
 * Starts an embedded interpreter from a PythonHostSettings, then imports the script module
 * "PYPipeline" and turns each class that its get_pipeline_array() names into an IPipeline. start()
 * runs from the constructors and sets started_ only when the interpreter comes up; LoadPipelines,
 * and the finalising in the destructor, act only when started_ is set. Each loaded pipeline is
 * held twice: its script object in instances and its IPipeline pointer in pipelines, at the same
 * index. Both lists are cleared, and module is reset, before the interpreter is finalised, because
 * releasing a boost::python object needs a live interpreter.
 */
#include "python_host.h"

#include <boost/python.hpp>

#include <exception>

#include "pipeline_wrap.h"
#include "platform/debug_output.h"
#include "platform/executable_path.h"
#include "python_error.h"
#include "script_modules.h"
#include "script_pointer.h"
#include "viewer/config/viewer_config.h"
#include "viewer/gl/render_context.h"

namespace bp = boost::python;

namespace {

// Frees a PyConfig whatever way start() leaves.
struct config_holder {
  // An isolated configuration ignores the environment's Python variables, so only the settings
  // below shape the interpreter.
  config_holder() { PyConfig_InitIsolatedConfig(&config); }
  ~config_holder() { PyConfig_Clear(&config); }
  config_holder(const config_holder&) = delete;
  config_holder& operator=(const config_holder&) = delete;
  PyConfig config;
};

bool report_status(const PyStatus& status, const char* what) {
  // Returns true only on failure, so each caller can write "if (report_status(...)) return;".
  if (!PyStatus_Exception(status)) return false;
  platform::DebugPrintf("Python: %s: %s%s%s\n", what, status.func ? status.func : "",
                        status.func ? ": " : "", status.err_msg ? status.err_msg : "failed");
  return true;
}

// Puts the folders, in order, in front of sys.path.
void prepend_search_path(const std::vector<std::string>& folders) {
  bp::object path(bp::handle<>(bp::borrowed(PySys_GetObject("path"))));
  // Walking the folders backwards while inserting at index 0 keeps their given order: for {a, b},
  // b goes in first, then a lands in front of it, giving [a, b, ...].
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    // PyUnicode_DecodeFSDefault returns a new reference, which the handle takes over; a null
    // result makes the handle throw error_already_set.
    bp::object folder(bp::handle<>(PyUnicode_DecodeFSDefault(it->c_str())));
    path.attr("insert")(0, folder);
  }
}

}  // namespace

PythonHost::PythonHost() {
  try {
    const vorn::ViewerConfig& config = vorn::ViewerConfig::instance();
    start(python_host_settings(config, platform::ExecutableDirectory(), platform::ExecutableFile()));
  } catch (...) {
    // Without a configuration the viewer itself stops at its entry point.
  }
}

PythonHost::PythonHost(const PythonHostSettings& settings) { start(settings); }

void PythonHost::start(const PythonHostSettings& settings) {
  // A second host returns here without setting started_, so its destructor never finalises the
  // interpreter that another host owns.
  if (Py_IsInitialized()) {
    platform::OutputDebugString("Python: the interpreter is already running; this host does not own it\n");
    return;
  }
  // The interpreter takes built-in modules only before it starts.
  if (!register_script_modules()) {
    platform::OutputDebugString("Python: PYRender and TGL could not be registered\n");
    return;
  }
  config_holder holder;
  PyConfig& config = holder.config;
  // A GUI program: Ctrl+C and friends stay with it.
  config.install_signal_handlers = 0;
  if (!settings.program.empty() &&
      report_status(PyConfig_SetBytesString(&config, &config.program_name, settings.program.c_str()),
                    "program name"))
    return;
  if (!settings.home.empty() &&
      report_status(PyConfig_SetBytesString(&config, &config.home, settings.home.c_str()), "home"))
    return;
  // Every early return still frees the configuration through holder's destructor.
  if (report_status(Py_InitializeFromConfig(&config), "start")) return;
  // Set before the path step, so a failure there still leaves the interpreter marked as running
  // and finalised later.
  started_ = true;

  try {
    prepend_search_path(settings.search_path);
  } catch (const bp::error_already_set&) {
    platform::OutputDebugString("Python: the module search path could not be set: ");
    ReportPythonError();
  }
}

PythonHost::~PythonHost() {
  if (!started_) return;
  // Pointers go first, then the script objects, then the module, all before Py_FinalizeEx.
  pipelines.clear();
  instances.clear();
  module = bp::object();
  Py_FinalizeEx();
  started_ = false;
}

int PythonHost::LoadPipelines(VViewerRC* rc) { return LoadPipelines(rc->extra_pipelines); }

int PythonHost::LoadPipelines(std::vector<IPipeline*>& extra_pipelines) {
  if (!started_) {
    platform::OutputDebugString("Python: the interpreter is not running; no script pipelines\n");
    return 0;
  }
  bp::object array;
  Py_ssize_t count = 0;
  try {
    // Kept in the member so that the class lookups below, and later calls, use the same module
    // object.
    module = bp::import("PYPipeline");
  } catch (const bp::error_already_set&) {
    ReportPythonError();
    return 0;
  }
  try {
    array = module.attr("get_pipeline_array")();
    count = bp::len(array);
  } catch (const bp::error_already_set&) {
    ReportPythonError();
    return 0;
  }

  int loaded = 0;
  // Each item has its own try, so an item that fails is reported and skipped while the rest still
  // load.
  for (Py_ssize_t i = 0; i < count; ++i) {
    try {
      // The name is copied out of the item, which the script may drop.
      const auto class_name = script_value<std::string>(array[i], "get_pipeline_array() item");
      bp::object pipeline = module.attr(class_name.c_str())();
      IPipeline* p = script_pipeline(pipeline);
      // An object that script_pipeline() does not turn into a pipeline is skipped without any
      // report.
      if (!p) continue;
      // The script object is kept as long as its pointer stays listed, and at the same index.
      instances.push_back(pipeline);
      pipelines.push_back(p);
      extra_pipelines.push_back(p);
      ++loaded;
    } catch (const bp::error_already_set&) {
      ReportPythonError();
    }
  }
  return loaded;
}

void PythonHost::ClearPipelines() {
  // The same order as the destructor: pointers first, then the objects behind them.
  pipelines.clear();
  instances.clear();
}
