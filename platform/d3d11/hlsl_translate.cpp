#include "platform/d3d11/hlsl_translate.h"

// glslang's headers hide the HLSL calls unless this is set, and its CMake targets do not set it.
#define ENABLE_HLSL 1
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace d3d11_gl {
namespace {

// Register classes moved apart so that b0, t0 and s0 keep distinct bindings.
constexpr unsigned sampler_base = 100;
constexpr unsigned texture_base = 200;
constexpr unsigned cbuffer_base = 300;

void init_glslang_once() {
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

struct spvc_context_holder {
  spvc_context context = nullptr;
  ~spvc_context_holder() {
    if (context) spvc_context_destroy(context);
  }
};

const char* stage_prefix(shader_stage stage) { return stage == shader_stage::vertex ? "VS" : "PS"; }

// Direct3D's constant-buffer registers, b0 to b13.
constexpr unsigned cbuffer_registers = 14;
constexpr unsigned no_register = ~0u;
// The block glslang gathers the globals outside every cbuffer into.
constexpr const char* globals_block = "$Global";

// A uniform block by its own name, or a cbuffer (whose members are reached directly, and which
// has none) by its type's. ConstantBuffer<T> blocks may share one type in the SPIR-V.
std::string block_key(const char* type_name, const char* name) { return name && *name ? name : type_name ? type_name : ""; }

// The cbuffers given a register in the text: read before glslang maps the others.
std::set<std::string> cbuffers_with_register(const glslang::TIntermediate& code) {
  std::set<std::string> named;
  glslang::TIntermAggregate* root = code.getTreeRoot() ? code.getTreeRoot()->getAsAggregate() : nullptr;
  if (!root || root->getSequence().empty()) return named;
  glslang::TIntermAggregate* objects = root->getSequence().back()->getAsAggregate();
  if (!objects || objects->getOp() != glslang::EOpLinkerObjects) return named;
  for (TIntermNode* node : objects->getSequence()) {
    const glslang::TIntermSymbol* symbol = node->getAsSymbolNode();
    if (!symbol) continue;
    const glslang::TType& type = symbol->getType();
    if (type.getBasicType() == glslang::EbtBlock && type.getQualifier().storage == glslang::EvqUniform &&
        type.getQualifier().hasBinding())
      // glslang names a cbuffer anon@<n>, the SPIR-V not at all.
      named.insert(block_key(type.getTypeName().c_str(),
                             glslang::IsAnonymous(symbol->getName()) ? "" : symbol->getName().c_str()));
  }
  return named;
}

// A uniform block of the SPIR-V and the register Direct3D gives it.
struct cbuffer_block {
  std::string name;       // block_key(): the cbuffer's, or globals_block
  bool bound = false;     // glslang mapped it: the text gave a register, or the stage reads it
  unsigned binding = 0;   // glslang's, cbuffer_base on
  bool given = false;     // the text gave its register
  unsigned slot = no_register;  // Direct3D's, or none for a block the stage never reads
};

// Direct3D's registers: those the text gives are kept; of the rest, only what the stage reads
// gets one, the globals' buffer first, then the cbuffers in the order they are declared (the
// order glslang bound them in), each the lowest register left. Empty, or why it cannot be.
std::string assign_cbuffer_registers(std::vector<cbuffer_block>& blocks, const std::string& file) {
  bool taken[cbuffer_registers] = {};
  std::vector<cbuffer_block*> implicit;
  for (cbuffer_block& b : blocks) {
    if (!b.bound) continue;
    if (!b.given) {
      implicit.push_back(&b);
      continue;
    }
    b.slot = b.binding - cbuffer_base;
    if (b.slot >= cbuffer_registers)
      return file + ": cbuffer " + b.name + ": its register is past b13\n";
    taken[b.slot] = true;
  }
  std::stable_sort(implicit.begin(), implicit.end(), [](const cbuffer_block* x, const cbuffer_block* y) {
    const bool x_globals = x->name == globals_block, y_globals = y->name == globals_block;
    return x_globals != y_globals ? x_globals : x->binding < y->binding;
  });
  unsigned next = 0;
  for (cbuffer_block* b : implicit) {
    while (next < cbuffer_registers && taken[next]) ++next;
    if (next == cbuffer_registers) {
      const std::string what = b->name == globals_block ? "the globals outside every cbuffer ($Globals)"
                                                        : "cbuffer " + b->name;
      return file + ": " + what + ": no register of b0 to b13 is left\n";
    }
    b->slot = next;
    taken[next] = true;
  }
  return {};
}

}  // namespace

compile_result translate_hlsl(std::string_view source, std::string_view file_name, std::string_view entry,
                               shader_stage stage) {
  compile_result result;
  init_glslang_once();
  const EShLanguage language = stage == shader_stage::vertex ? EShLangVertex : EShLangFragment;
  const std::string entry_name(entry);
  const std::string name(file_name);
  const char* text = source.data();
  const int length = static_cast<int>(source.size());
  const char* names = name.c_str();

  glslang::TShader shader(language);
  shader.setStringsWithLengthsAndNames(&text, &length, &names, 1);
  shader.setEntryPoint(entry_name.c_str());
  shader.setSourceEntryPoint(entry_name.c_str());
  shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  shader.setHlslIoMapping(true);
  shader.setAutoMapLocations(true);
  shader.setAutoMapBindings(true);
  shader.setEnvTargetHlslFunctionality1();  // keeps the semantics as decorations
  shader.setShiftBinding(glslang::EResSampler, sampler_base);
  shader.setShiftBinding(glslang::EResTexture, texture_base);
  shader.setShiftBinding(glslang::EResUbo, cbuffer_base);
  const auto messages =
      static_cast<EShMessages>(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules | EShMsgHlslOffsets);
  if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
    result.errors = shader.getInfoLog();
    return result;
  }
  glslang::TProgram program;
  program.addShader(&shader);
  const bool linked = program.link(messages);
  const std::string link_log = program.getInfoLog();
  // glslang only warns about a missing entry point.
  if (link_log.find("Entry point not found") != std::string::npos) {
    result.errors = name + ": entry point " + entry_name + " not found\n";
    return result;
  }
  if (!linked || !program.getIntermediate(language)) {
    result.errors = std::string(program.getInfoLog()) + shader.getInfoLog();
    if (result.errors.empty()) result.errors = name + ": entry point " + entry_name + " not linked\n";
    return result;
  }
  // Read before mapIO, which binds the rest.
  const std::set<std::string> given_registers = cbuffers_with_register(*program.getIntermediate(language));
  if (!program.mapIO()) {
    result.errors = std::string(program.getInfoLog()) + shader.getInfoLog();
    if (result.errors.empty()) result.errors = name + ": entry point " + entry_name + " not linked\n";
    return result;
  }
  std::vector<unsigned> spirv;
  glslang::GlslangToSpv(*program.getIntermediate(language), spirv);

  spvc_context_holder holder;
  if (spvc_context_create(&holder.context) != SPVC_SUCCESS) {
    result.errors = "no SPIR-V cross-compiler context\n";
    return result;
  }
  spvc_parsed_ir ir = nullptr;
  spvc_compiler compiler = nullptr;
  if (spvc_context_parse_spirv(holder.context, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS ||
      spvc_context_create_compiler(holder.context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                   &compiler) != SPVC_SUCCESS) {
    result.errors = std::string(spvc_context_get_last_error_string(holder.context)) + "\n";
    return result;
  }
  spvc_compiler_options options = nullptr;
  spvc_compiler_create_compiler_options(compiler, &options);
  spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 150);
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_FIXUP_DEPTH_CONVENTION, SPVC_TRUE);
  // Render targets are drawn upside down so that their memory rows are in Direct3D's order.
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_FLIP_VERTEX_Y,
                                 stage == shader_stage::vertex ? SPVC_TRUE : SPVC_FALSE);
  spvc_compiler_install_compiler_options(compiler, options);

  stage_interface& code = result.code;
  code.stage = stage;
  const std::string prefix = stage_prefix(stage);

  // Texture Load() has no sampler of its own: it gets a dummy one, bound to nothing.
  spvc_variable_id dummy_sampler = 0;
  spvc_compiler_build_dummy_sampler_for_combined_images(compiler, &dummy_sampler);
  spvc_compiler_build_combined_image_samplers(compiler);
  const spvc_combined_image_sampler* combined = nullptr;
  std::size_t combined_count = 0;
  spvc_compiler_get_combined_image_samplers(compiler, &combined, &combined_count);
  for (std::size_t i = 0; i < combined_count; ++i) {
    // A texture handed to a function is combined again inside it, with no register of its own.
    if (!spvc_compiler_has_decoration(compiler, combined[i].image_id, SpvDecorationBinding)) continue;
    const unsigned t = spvc_compiler_get_decoration(compiler, combined[i].image_id, SpvDecorationBinding) - texture_base;
    const bool fetch = dummy_sampler != 0 && combined[i].sampler_id == dummy_sampler;
    const unsigned s = fetch ? no_sampler
                             : spvc_compiler_get_decoration(compiler, combined[i].sampler_id, SpvDecorationBinding) -
                                   sampler_base;
    std::string sampler_name =
        prefix + "_t" + std::to_string(t) + (fetch ? std::string("_load") : "_s" + std::to_string(s));
    spvc_compiler_set_name(compiler, combined[i].combined_id, sampler_name.c_str());
    code.samplers.push_back({t, s, sampler_name});
  }

  spvc_resources resources = nullptr;
  spvc_compiler_create_shader_resources(compiler, &resources);
  const spvc_reflected_resource* list = nullptr;
  std::size_t count = 0;
  spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &count);
  std::vector<cbuffer_block> blocks(count);
  for (std::size_t i = 0; i < count; ++i) {
    cbuffer_block& b = blocks[i];
    b.name = block_key(spvc_compiler_get_name(compiler, list[i].base_type_id), spvc_compiler_get_name(compiler, list[i].id));
    // A block glslang left unmapped (the stage never reads it) keeps binding 0, below the base.
    b.binding = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationBinding);
    b.bound = spvc_compiler_has_decoration(compiler, list[i].id, SpvDecorationBinding) && b.binding >= cbuffer_base;
    b.given = given_registers.count(b.name) > 0;
  }
  result.errors = assign_cbuffer_registers(blocks, name);
  if (!result.errors.empty()) return result;
  for (std::size_t i = 0; i < count; ++i) {
    const cbuffer_block& b = blocks[i];
    std::size_t bytes = 0;
    spvc_compiler_get_declared_struct_size(compiler, spvc_compiler_get_type_handle(compiler, list[i].base_type_id),
                                           &bytes);
    // A flat vec4 array keeps Direct3D's byte offsets, which std140 would not.
    spvc_compiler_flatten_buffer_block(compiler, list[i].id);
    // A block the stage never reads has no register: named apart, and bound to nothing.
    const bool read = b.slot != no_register;
    std::string block_name = prefix + (read ? "_b" + std::to_string(b.slot) : "_unread" + std::to_string(i));
    // The flattened array takes the block type's name; both are renamed so each stage's b<n> stays apart.
    spvc_compiler_set_name(compiler, list[i].id, block_name.c_str());
    spvc_compiler_set_name(compiler, list[i].base_type_id, block_name.c_str());
    if (read) code.cbuffers.push_back({b.slot, static_cast<unsigned>((bytes + 15) / 16), block_name});
  }
  // GLSL 150 links varyings by name, and the default names differ between stages.
  auto rename_by_semantic = [&](spvc_resource_type type, const char* tag, bool record_input) {
    spvc_resources_get_resource_list_for_type(resources, type, &list, &count);
    for (std::size_t i = 0; i < count; ++i) {
      const char* semantic = spvc_compiler_get_decoration_string(compiler, list[i].id, SpvDecorationUserSemantic);
      if (!semantic || !*semantic) continue;
      const std::string key = semantic_key(semantic);
      const std::string var_name = std::string(tag) + key;
      spvc_compiler_set_name(compiler, list[i].id, var_name.c_str());
      if (record_input) code.inputs.push_back({key, var_name});
    }
  };
  if (stage == shader_stage::vertex) {
    rename_by_semantic(SPVC_RESOURCE_TYPE_STAGE_INPUT, "in_", true);
    rename_by_semantic(SPVC_RESOURCE_TYPE_STAGE_OUTPUT, "var_", false);
  } else {
    rename_by_semantic(SPVC_RESOURCE_TYPE_STAGE_INPUT, "var_", false);
    rename_by_semantic(SPVC_RESOURCE_TYPE_STAGE_OUTPUT, "out_", false);
  }

  const char* glsl = nullptr;
  if (spvc_compiler_compile(compiler, &glsl) != SPVC_SUCCESS) {
    result.errors = std::string(spvc_context_get_last_error_string(holder.context)) + "\n";
    return result;
  }
  code.glsl = glsl;
  result.ok = true;
  return result;
}

void prepare_translation() {
  translate_hlsl("float4 VS(float4 p : POSITION) : SV_Position { return p; }\n", "warm-up", "VS", shader_stage::vertex);
  translate_hlsl("float4 PS() : SV_Target { return float4(0, 0, 0, 1); }\n", "warm-up", "PS", shader_stage::pixel);
}

}  // namespace d3d11_gl
