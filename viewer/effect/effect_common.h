// What the four built-in effects share: their init and render steps.
#pragma once

#include "effect_plugin.h"

class shader;

namespace effect_detail {

// Compiles one stage from a file of the effect shader folder.
int load_stage(shader* s, unsigned type, const char* file);
// Loads the two stages (when the names are given), binds the attributes, links
// and sets the common uniforms with the program current.
void build_program(shader* s, const char* vertex_file, const char* fragment_file);
// Binds the first texture, makes the program current and lets the host draw.
// `file` names the effect in the error report.
int render(shader* s, effect_host* host, const unsigned* textures, const char* file);
void* create_empty();
void destroy(void* context);
int no_op();

}  // namespace effect_detail
