// A script pipeline seen as an IPipeline: each operation calls the script
// object's method of the same name; a method that is missing, raises or
// returns something unconvertible is reported and gives a fallback.
#pragma once

#include <boost/python/object.hpp>
#include <boost/python/wrapper.hpp>

#include <deque>
#include <string>

#include "viewer/gl/pipeline_interface.h"

class PipelineWrap : public IPipeline, public boost::python::wrapper<IPipeline> {
 public:
  // Name of a pipeline whose name() fails.
  static constexpr const char* kFallbackName = "boost::python::wrapper<IPipeline>";
  // Name of a pipeline whose name() returns None.
  static constexpr const char* kNoName = "None";

  // The first non-empty answer of the script, kept for good; a failure part-way
  // keeps the pairs read before it.
  const pipeline_support_table* get_support_table() override;
  // A copy of the script's text, valid until name() gives a different one.
  const char* name() override;
  int load(IDataTransfer* source, tag_TexSrcInfo* info, vornImage* destination) override;
  // Clears the source addresses of texture->tex_info once the script has returned.
  int upload(VViewerRC* context, vornImage* image, TexImage* texture) override;
  int upload2(VViewerRC* context, IDataTransfer* source, tag_TexSrcInfo* info, TexImage* texture) override;
  int render(VViewerRC* context, TexImage* texture, RenderParam* param) override;

 private:
  boost::python::override method(const char* operation) const;

  pipeline_support_table support_table_;
  std::deque<std::string> support_names_;  // the table's names point here
  std::string name_;
};

// The IPipeline of a script object: null for None; a Python TypeError
// (error_already_set) for an object that is no PYRender.IPipeline.
IPipeline* script_pipeline(const boost::python::object& object);
