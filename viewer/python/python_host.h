// The embedded Python interpreter: started once per process, before the entry
// point; loads the script pipelines of the module "PYPipeline" for the render
// context and holds them until they are cleared; finalised at exit.
#pragma once

#include <boost/python/object.hpp>

#include <vector>

#include "python_host_settings.h"

class IPipeline;
class VViewerRC;

class PythonHost {
 public:
  // From the viewer configuration, beside the executable. Any failure (the
  // configuration cannot be read, the interpreter does not start) is
  // swallowed: the interpreter then stays unstarted and scripting is off.
  PythonHost();
  // Registers PYRender and TGL as built-in modules, then starts the
  // interpreter with `settings`; a failure is written to the debugger output.
  explicit PythonHost(const PythonHostSettings& settings);
  // Drops every script object, then finalises the interpreter this host started.
  ~PythonHost();
  PythonHost(const PythonHost&) = delete;
  PythonHost& operator=(const PythonHost&) = delete;

  // The process's host, constructed with the other globals.
  static PythonHost& instance();

  bool is_started() const { return started_; }

  // Imports "PYPipeline", makes the pipelines its get_pipeline_array() names
  // and appends them to `rc`'s extra pipelines after those already there.
  // Every Python error is written to the debugger output; a bad item is
  // skipped, the others still load. The number of pipelines loaded.
  int LoadPipelines(VViewerRC* rc);
  int LoadPipelines(std::vector<IPipeline*>& extra_pipelines);
  // Drops the pipeline pointers, then the script objects. The render
  // context's extra list still names them: release the context right after.
  void ClearPipelines();

  boost::python::object module;                  // "PYPipeline", None until imported
  std::vector<boost::python::object> instances;  // the script pipeline objects
  std::vector<IPipeline*> pipelines;             // their IPipeline side, same order

 private:
  void start(const PythonHostSettings& settings);
  bool started_ = false;
};
