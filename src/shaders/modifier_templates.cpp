/*
 * Holds a fixed table of GLSL texts for modifiers and emitters, finds rows in it, and works out
 * the memory layout of a row's parameter block. A row is found by type name and output together,
 * one of its code texts is picked by a choice number, and its params text yields the block layout
 * on first request. Both kinds of text carry the placeholder {Name}, which is handed out
 * untouched; the layout function alone replaces it, in a string of its own. The table is built
 * once and its rows keep their addresses, which the layout cache relies on.
 */
#include "shaders/modifier_templates.h"

#include "shaders/shader_compiler.h"

#include <map>
#include <mutex>
#include <optional>

// The function-local static is filled on the first call, under the language's guard against
// concurrent first calls, and is const, so pointers to rows stay valid between calls. In a row,
// the code reads {Name}_params and the params text declares it, so a rename has to reach both. The
// integer goes with the output: 22 for mf, mf1 and mf2, 20 for im, 11 for modifier, 16 for vm.
// ModifierFactorSet declares its struct inside an #ifndef guard, so that two uses in one shader
// don't define it twice, while the block itself stays outside and takes its name from {Name}.
const std::vector<ModifierTemplate>& modifierTemplates()
{
    // The instances emitter's code also waits for a non-empty instance set, so that picking an instance
    // never divides by a zero count.
    static const std::vector<ModifierTemplate> templates = {
        {"ModifierFactorMulAdd",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_mul_add({Name}_params, modifier_factor);\n}\n\n"},
         "\n\n#include <shaders/modifier_factor/mul_add_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorMulAdd_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorClamp",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_clamp({Name}_params, modifier_factor);\n}\n\n"},
         "\n\n#include <shaders/modifier_factor/clamp_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorClamp_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorNoise",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_noise_default({Name}_params, modifier_factor, cs_transforms);\n}\n\n",
          "\n\n{\n\tmodifier_factor_noise_simplex2({Name}_params, modifier_factor, cs_transforms);\n}\n\n",
          "\n\n{\n\tmodifier_factor_noise_voronoi({Name}_params, modifier_factor, cs_transforms);\n}\n\n"},
         "\n\n#include <shaders/modifier_factor/noise_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorNoise_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorWrap",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_wrap({Name}_params, modifier_factor);\n}\n\n"},
         "\n\n#include <shaders/modifier_factor/wrap_factor_inl.comp>\n\nlayout (std140, row_major) buffer "
         "{Name}\n{\n\tModifierFactorWrap_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorWaveTransfer",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_wave_transfer({Name}_params, modifier_factor);\n}\n\n"},
         "\n\n#include <shaders/modifier_factor/wave_transfer_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorWaveTransfer_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorCurveTransfer",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_curve_transfer({Name}_params, modifier_factor);\n}\n\n"},
         "\n\n#include <shaders/materials/commons_curves.glsl>\n#include "
         "<shaders/modifier_factor/curve_transfer_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorCurveTransfer_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorDistanceRadial",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_distance_radial({Name}_params, modifier_factor, cs_transforms);\n}\n\n"},
         "\n\n#include <shaders/materials/commons_curves.glsl>\n#include "
         "<shaders/modifier_factor/distance_radial_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorDistanceRadial_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorDistancePlane",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_distance_plane({Name}_params, modifier_factor, cs_transforms);\n}\n\n"},
         "\n\n#include <shaders/materials/commons_curves.glsl>\n#include "
         "<shaders/modifier_factor/distance_plane_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorDistancePlane_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorInstanceID",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_instance_id({Name}_params, modifier_factor);\n}\n\n"},
         "\n\n#include <shaders/modifier_factor/instance_id_factor_inl.comp>\n\nlayout (std140, row_major) buffer "
         "{Name}\n{\n\tModifierFactorInstanceID_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorHash",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_hash({Name}_params, modifier_factor);\n}\n\n"},
         "\n\n#include <shaders/modifier_factor/hash_factor_inl.comp>\n\nlayout (std140, row_major) buffer "
         "{Name}\n{\n\tModifierFactorHash_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorQuantizePosition",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_quantize_position({Name}_params, modifier_factor, cs_transforms);\n}\n\n"},
         "\n\n#include <shaders/modifier_factor/quantize_position_factor_inl.comp>\n\nlayout (std140, row_major) "
         "uniform {Name}\n{\n\tModifierFactorQuantizePosition_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorRangeRemap",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_range_remap({Name}_params, modifier_factor);\n}\n\n"},
         "\n\n#include <shaders/modifier_factor/rangeremap_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorRangeRemap_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorNormal",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_normal({Name}_params, modifier_factor, cs_transforms);\n}\n\n"},
         "\n\n#include <shaders/modifier_factor/normal_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorNormal_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorFromCustom",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_from_custom({Name}_params, modifier_factor, cs_transforms);\n}\n\n"},
         "\n\n#include <shaders/modifier_factor/from_custom_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorFromCustom_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorFromColor",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_from_color({Name}_params, modifier_factor, cs_transforms);\n}\n\n"},
         "\n\n#include <shaders/modifier_factor/from_color_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorFromColor_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorFromPosition",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_from_position({Name}_params, modifier_factor, cs_transforms);\n}\n\n"},
         "\n\n#include <shaders/modifier_factor/from_position_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorPosition_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorSet",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor.factor = {Name}_params.value;\n}\n\n"},
         "\n\n#ifndef MODIFIER_FACTOR_SET_H\n#define MODIFIER_FACTOR_SET_H\n\nstruct "
         "ModifierFactorSet_Params\n{\n\tfloat value;\n};\n\n#endif\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorSet_Params {Name}_params;\n};\n\n"},
        {"ModifierFactorAbsolute",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor.factor = abs(modifier_factor.factor);\n}\n\n"},
         "\n\n"},
        {"ModifierFactorUseWorldPosition",
         "mf",
         22,
         {"\n\n{\n#ifdef SHADER_TYPE_FRAGMENT\n\tmodifier_factor.position = vtx_input.vCameraRelativeWorldPos.xyz + "
          "transform_params.vCameraPosition;\n#endif\n\n#ifdef SHADER_TYPE_VERTEX\n\t{\n\t\t//mat4 "
          "mat_local_to_instance = mat_mul_affine(cs_transforms.mat_local_to_model, "
          "cs_transforms.mat_local_to_instance);\n\t\tmat4 mat_local_to_instance = "
          "mat_mul_affine(cs_transforms.mat_local_to_instance, "
          "cs_transforms.mat_local_to_model);\n\t\tmodifier_factor.position =  "
          "vector_transform_by_mat43(vtx_input.pos, mat_local_to_instance).xyz;\n\t}\n#endif\n}\n\n"},
         "\n"},
        {"ModifierFactorUseLocalPosition",
         "mf",
         22,
         {"\n\n{\n#ifdef SHADER_TYPE_FRAGMENT\n\tmodifier_factor.position = vtx_input.vLocalPos.xyz;\n#endif\n\n#ifdef "
          "SHADER_TYPE_VERTEX\n\tmodifier_factor.position =  vtx_input.pos.xyz;\n#endif\n}\n\n"},
         "\n"},
        {"ModifierFactorFrustumCull",
         "mf",
         22,
         {"\n\n{\n\tmodifier_factor_frustum_cull({Name}_params, modifier_factor, cs_transforms);\n}\n\n"},
         "\n\n#include <shaders/modifier_factor/frustum_cull_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorFrustumCull_Params {Name}_params;\n};\n\n"},
        {"InstanceModifierRandomizer",
         "im",
         20,
         {"\n\n{\n\tinstance_modifier_randomizer({Name}_params, modifier_factor, instance, id);\n}\n\n"},
         "\n\n#include <shaders/instance_modifiers/randomizer_inl.comp>\n\nlayout (std140, row_major) buffer "
         "{Name}\n{\n\tInstanceModifierRandomizer_Params {Name}_params;\n};\n\n"},
        {"InstanceModifierRandomizer2",
         "im",
         20,
         {"\n\n{\n\tinstance_modifier_randomizer_v2({Name}_params, modifier_factor, instance, id);\n}\n\n"},
         "\n\n#include <shaders/instance_modifiers/randomizer_inl_v2.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tInstanceModifierRandomizerV2_Params {Name}_params;\n};\n\n"},
        {"InstanceModifierFactorToColor",
         "im",
         20,
         {"\n\n{\n\tinstance_modifier_factor_to_color({Name}_params, modifier_factor, instance);\n}\n\n"},
         "\n\n#include <shaders/instance_modifiers/factor_to_color_inl.comp>\n\nlayout (std140, row_major) buffer "
         "{Name}\n{\n\tInstanceModifierFactorToColor_Params {Name}_params;\n};\n\n"},
        {"InstanceModifierFactorToScale",
         "im",
         20,
         {"\n\n{\n\tinstance_modifier_factor_to_scale({Name}_params, modifier_factor, instance);\n}\n\n"},
         "\n\n#include <shaders/instance_modifiers/factor_to_scale_inl.comp>\n\nlayout (std140, row_major) buffer "
         "{Name}\n{\n\tInstanceModifierFactorToScale_Params {Name}_params;\n};\n\n"},
        {"InstanceModifierFactorToFlipbook",
         "im",
         20,
         {"\n\n{\n\tinstance_modifier_factor_to_flipbook({Name}_params, modifier_factor, instance);\n}\n\n"},
         "\n\n#include <shaders/instance_modifiers/factor_to_flipbook_inl.comp>\n\nlayout (std140, row_major) buffer "
         "{Name}\n{\n\tInstanceModifierFactorToFlipbook_Params {Name}_params;\n};\n\n"},
        {"InstanceModifierLookAt",
         "im",
         20,
         {"\n\n{\n\tinstance_modifier_look_at({Name}_params, modifier_factor, instance, id);\n}\n\n"},
         "\n\n#include <shaders/instance_modifiers/look_at_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tInstanceModifierLookAt_Params {Name}_params;\n};\n\n"},
        {"ParticleModifierVelocity",
         "modifier",
         11,
         {"\n\n{\n\tvec3 modifier_position = {Name}_params.position;\n\tp.pos += {Name}_params.velocity * "
          "lifecycle_params.time_step * modifier_factor.factor;\n}\n\n"},
         "\n\nstruct {Name}Params\n{\n\tvec3 position;\n\tint falloff_mode;\n\tvec3 radius;\n\tint "
         "falloff_inverse;\n\tvec3 velocity;\n\tfloat time_step;\n};\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\t{Name}Params {Name}_params;\n};\n\n"},
        {"ParticleModifierColorize",
         "modifier",
         11,
         {"\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\tparticle_modifier_colorize({Name}_params, modifier_factor,  "
          "p, id);\n\t}\n}\n\n"},
         "\n\n#include <shaders/particles/modifiers/colorize_inl.comp>\n\nlayout (std140, row_major) readonly buffer "
         "{Name}\n{\n\tParticleModifierColorize_Params {Name}_params;\n};\n\n"},
        {"ParticleModifierCurl",
         "modifier",
         11,
         {"\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\tparticle_modifier_curl({Name}_params, lifecycle_params, "
          "modifier_factor, p, id);\n\t}\n}\n\n",
          "\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\tparticle_modifier_curl_fast({Name}_params, lifecycle_params, "
          "modifier_factor, p, id);\n\t}\n}\n\n"},
         "\n\n#include <shaders/particles/modifiers/curl_inl.comp>\n\nlayout (scalar, row_major) uniform "
         "{Name}\n{\n\tParticleModifierCurl_Params {Name}_params;\n};\n\n"},
        {"ParticleModifierNoiseKill",
         "modifier",
         11,
         {"\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\tparticle_modifier_noise_kill({Name}_params, p, "
          "id);\n\t}\n}\n\n"},
         "\n\n#include <shaders/particles/modifiers/noise_kill_inl.comp>\n\nlayout (std140, row_major) buffer "
         "{Name}\n{\n\tParticleModifierNoiseKill_Params {Name}_params;\n};\n\n"},
        {"ParticleModifierKill",
         "modifier",
         11,
         {"\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\tparticle_modifier_kill({Name}_params, modifier_factor, p, "
          "id);\n\t}\n}\n\n"},
         "\n\n#include <shaders/particles/modifiers/kill_inl.comp>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tParticleModifierKill_Params {Name}_params;\n};\n\n"},
        {"ParticleModifierSwirl",
         "modifier",
         11,
         {"\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\tparticle_modifier_swirl({Name}_params, lifecycle_params, "
          "modifier_factor, p, id);\n\t}\n}\n\n"},
         "\n\n#include <shaders/particles/modifiers/swirl_inl.comp>\n\nlayout (std140, row_major) buffer "
         "{Name}\n{\n\tParticleModifierSwirl_Params {Name}_params;\n};\n\n"},
        {"ParticleModifierGeometryAttractor",
         "modifier",
         11,
         {"\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\t\n\t\t// just to be on the safe side\n\t\tif (id < "
          "{Name}_params.nearest_face_buffer_size)\n\t\t{\n\t\t\tuint closest_face_idx = "
          "{Name}_closest_face_idx[id];\n\t\t\tparticle_modifier_geometry_attractor({Name}_params, lifecycle_params, "
          "modifier_factor, p, id, closest_face_idx);\n\t\t\t{Name}_closest_face_idx[id] = "
          "closest_face_idx;\n\t\t}\n\t}\n}\n\n"},
         "\n\n#include <shaders/geometry_partitioning/raytrace_buffers.glsl>\n#include "
         "<shaders/geometry_partitioning/raytrace_commons.glsl>\n#include "
         "<shaders/particles/modifiers/geometry_attractor_inl.comp>\n\nlayout (std430, row_major) buffer "
         "{Name}\n{\n\tParticleModifierGeometryAttractorParams {Name}_params;\n\tuint  "
         "{Name}_closest_face_idx[];\t\t\t\t\t// 0 == unknown\n};\n\n"},
        {"ParticleModifierAttractor",
         "modifier",
         11,
         {"\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\tparticle_modifier_attractor({Name}_params, modifier_factor, "
          "lifecycle_params, p, id);\n\t}\n}\n\n"},
         "\n\n#include <shaders/particles/modifiers/attractor_inl.comp>\n\nlayout (std140, row_major) buffer "
         "{Name}\n{\n\tParticleModifierAttractor_Params {Name}_params;\n};\n\n"},
        {"ParticleModifierAlongPath",
         "modifier",
         11,
         {"\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\tparticle_modifier_along_path({Name}_params, modifier_factor, "
          "lifecycle_params, p, id);\n\t}\n}\n\n"},
         "\n\n#include <shaders/particles/modifiers/along_path_inl.comp>\n\nlayout (scalar, row_major) readonly "
         "uniform {Name}\n{\n\tParticleModifierAlongPath_Params {Name}_params;\n};\n\n"},
        {"ParticleEmitterPrimitive",
         "modifier",
         11,
         {"\n\n{\n\tint pending = prt_emission_take(emission, {Name}_params.pending);\n\tif (!prt_is_alive(p.state) "
          "&& pending > 0)\n\t{\n\t\tparticle_emitter_primitive_emit({Name}_params, lifecycle_params, p, "
          "id);\n\t}\n}\n\n"},
         "\n\n#include <shaders/emitters/primitive_emitter_inl.comp>\n\nlayout (std140, row_major) buffer "
         "{Name}\n{\n\tParticleEmitterPrimitive_Params {Name}_params;\n};\n\n"},
        {"ParticleEmitterGeometry",
         "modifier",
         11,
         {"\n\n{\n\tint pending = prt_emission_take(emission, {Name}_params.pending);\n\tif (!prt_is_alive(p.state) "
          "&& pending > 0)\n\t{\n\t\t// Need a version for each "
          "emitter:(\n\t\tparticle_emitter_geometry_emit_{Name}({Name}_params, modifier_factor, p, id, "
          "pending);\n\t}\n}\n\n"},
         "\n\n#include <shaders/particles/particle_types.glsl>\n#include "
         "<shaders/geometry_partitioning/raytrace_buffers.glsl>\n#include "
         "<shaders/geometry_partitioning/raytrace_commons.glsl>\n// Need to do these kinds of gymnastics because "
         "substitution has to happen before the inlining\n#define PARTICLE_EMITTER_GEOMETRY_EMIT_NAME "
         "particle_emitter_geometry_emit_{Name}\n#define PARTICLE_EMITTER_GEOMETRY_EMIT_EVALUATE_MODIFIER_NAME "
         "particle_emitter_geometry_emit_evaluate_modifier_{Name}\n\n// Need to include it here instead of the _inl "
         "file because of the substitution\n#ifdef INLINE_PARTICLE_EMITTER_GEOMETRY_PARAMS_BLOCK_{Name}\n#inline "
         "<INLINE_PARTICLE_EMITTER_GEOMETRY_PARAMS_BLOCK_{Name}>\n#endif\n\n// Need to include it here instead of the "
         "_inl file because of the substitution\nModifierFactor "
         "PARTICLE_EMITTER_GEOMETRY_EMIT_EVALUATE_MODIFIER_NAME(ModifierFactor "
         "modifier_factor)\n{\n\tCoordinateSystemTrasforms cs_transforms;\n\tcs_transforms.mat_local_to_model     = "
         "mat_identity();\n\tcs_transforms.mat_local_to_instance  = "
         "mat_identity();\n\tcs_transforms.mat_local_to_model_inv = mat_identity();\n\n#ifdef "
         "INLINE_PARTICLE_EMITTER_GEOMETRY_TRANSFORM_BLOCK_{Name}\n#inline "
         "<INLINE_PARTICLE_EMITTER_GEOMETRY_TRANSFORM_BLOCK_{Name}>\n#endif\n\treturn modifier_factor;\n}\n\n// "
         "HACK!\n#include_multiple <shaders/emitters/geometry_emitter_inl.comp>\n\nlayout (std140, row_major) buffer "
         "{Name}\n{\n\tParticleEmitterGeometry_Params {Name}_params;\n};\n\n#undef "
         "PARTICLE_EMITTER_GEOMETRY_EMIT_NAME\n#undef PARTICLE_EMITTER_GEOMETRY_EMIT_EVALUATE_MODIFIER_NAME\n\n"},
        {"ParticleEmitterInstances",
         "modifier",
         11,
         {"\n\n{\n\tint pending = prt_emission_take(emission, {Name}_params.pending);\n\tif (!prt_is_alive(p.state) && "
          "pending > 0 && instance_params_{Name}.instance_count > 0)\n\t{\n\t\tint final_emit_idx = -1;\n\t\tif "
          "({Name}_params.random_source_instance != 0)\n\t\t{\n\t\t\tfor(int pi = 0; pi < 8; "
          "pi++)\n\t\t\t{\n\t\t\t\tconst float golden_ratio = 1.61803398875;\n\t\t\t\tfloat fid = random(float(id) * "
          "golden_ratio); //* fract(sin(id) * 43758.5453123);\n\t\t\t\tuint  instance_id = uint(fid * "
          "10000000);\n\t\t\t\tinstance_id = instance_id + uint({Name}_params.seed) + pi * 7919;\n\t\t\t\tinstance_id "
          "= instance_id % instance_params_{Name}.instance_count;\n\n\t\t\t\t// lazy check\n\t\t\t\tuint  "
          "transform_idx = instance_id * 3;  // NOTE: This is hardcoded. Think how to make this somehow generic and "
          "shared with other code\n\t\t\t\tvec4  instance_transform0 = instance_transform_{Name}[transform_idx + "
          "0];\n\n\t\t\t\tfloat s = dot(instance_transform0.xyz, instance_transform0.xyz);\n\t\t\t\tif (s > "
          "0.00001)\n\t\t\t\t{\n\t\t\t\t\tfinal_emit_idx = "
          "int(instance_id);\n\t\t\t\t\tbreak;\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t\telse\n\t\t{\n\t\t\tif (id < "
          "instance_params_{Name}.instance_count)\n\t\t\t\tfinal_emit_idx = int(id);\n\t\t}\n\n\t\tif (final_emit_idx "
          "!= -1)\n\t\t{\n\t\t\tuint  transform_idx = uint(final_emit_idx) * 3;  // NOTE: This is hardcoded. Think how "
          "to make this somehow generic and shared with other code\n\t\t\tvec4  instance_transform0 = "
          "instance_transform_{Name}[transform_idx + 0];\n\t\t\tvec4  instance_transform1 = "
          "instance_transform_{Name}[transform_idx + 1];\n\t\t\tvec4  instance_transform2 = "
          "instance_transform_{Name}[transform_idx + 2];\n\n\t\t\tparticle_emitter_instances_emit({Name}_params, "
          "instance_transform0, instance_transform1, instance_transform2, p, id);\n\t\t}\n\t}\n}\n\n"},
         "\n\n#include <shaders/emitters/instances_emitter_inl.comp>\n\nlayout(std430) buffer "
         "InstanceTransformBuffer{Name}\n{\n\tvec4 instance_transform_{Name}[];\n};\n\nlayout(std430) buffer "
         "InstanceColorBuffer{Name}\n{\n\tuint instance_color_{Name}[];\n};\n\nlayout (std140, row_major) buffer "
         "{Name}\n{\n\tParticleEmitterInstances_Params {Name}_params;\n};\n\nstruct InstanceParams{Name}\n{\n\tint "
         "buffer_capacity;\n\tint stride;\n\tint indices_per_instance;\n\tint instance_count;\n};\n\nlayout(std140) "
         "uniform InstanceParamsBuffer{Name}\n{\n\tInstanceParams{Name} instance_params_{Name};\n};\n\n"},
        {"ParticleEmitterScreen",
         "modifier",
         11,
         {"\n\n{\n\tint pending = prt_emission_take(emission, {Name}_params.pending);\n\tif (!prt_is_alive(p.state) "
          "&& pending > 0)\n\t{\n\t\tparticle_emitter_screen_emit({Name}_params, lifecycle_params, p, "
          "id);\n\t}\n}\n\n"},
         "\n\n#include <shaders/emitters/primitive_emitter_inl.comp>\n\nlayout (std140, row_major) buffer "
         "{Name}\n{\n\tParticleEmitterPrimitive_Params {Name}_params;\n};\n\n"},
        {"VertexModifierNoise",
         "vm",
         16,
         {"\n\n{\n\tvertex_modifier_noise_apply({Name}_params, modifier_factor, vtx_input, cs_transforms);\n}\n\n"},
         "\n\n#include <shaders/vertex_modifiers/noise_modifier.glsl>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tVertexModifierNoiseParams {Name}_params;\n};\n\n"},
        {"VertexModifierTwist",
         "vm",
         16,
         {"\n\n{\n\tvertex_modifier_twist_apply({Name}_params, vtx_input);\n}\n\n"},
         "\n\n#include <shaders/vertex_modifiers/twist_modifier.glsl>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tVertexModifierTwistParams {Name}_params;\n};\n\n"},
        {"VertexModifierCustom",
         "vm",
         16,
         {"\n\n"},
         "\n\nstruct {Name}Params\n{\n\tvec3 param0;\n\tfloat _pad0;\n\tvec3 param1;\n\tfloat _pad1;\n\tvec3 "
         "param2;\n\tfloat _pad2;\n};\n\nlayout (std140, row_major) uniform {Name}\n{\n\t{Name}Params "
         "{Name}_params;\n};\n\n"},
        {"VertexModifierUV",
         "vm",
         16,
         {"\n\n{\n\tvertex_modifier_uv_apply({Name}_params, vtx_input);\n}\n\n"},
         "\n\n#include <shaders/vertex_modifiers/uv_modifier.glsl>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tVertexModifierUVParams {Name}_params;\n};\n\n"},
        {"VertexModifierDisplace",
         "vm",
         16,
         {"\n\n{\n\tvertex_modifier_displace_apply({Name}_params, modifier_factor, vtx_input, cs_transforms);\n}\n\n"},
         "\n\n#include <shaders/vertex_modifiers/displace_modifier.glsl>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tVertexModifierDisplaceParams {Name}_params;\n};\n\n"},
        {"VertexModifierTextureDisplace",
         "vm",
         16,
         {"\n\n{\n\tvertex_modifier_texture_displace_apply({Name}_params, vtx_input);\n}\n\n"},
         "\n\n#include <shaders/vertex_modifiers/texture_displace_modifier.glsl>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tVertexModifierTextureDisplaceParams {Name}_params;\n};\n\n"},
        {"VertexModifierGerstnerWaves",
         "vm",
         16,
         {"\n\n{\n\tvertex_modifier_gerstner_waves_apply({Name}_params, modifier_factor, vtx_input);\n}\n\n"},
         "\n\n#include <shaders/vertex_modifiers/gerstner_waves_modifier.glsl>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tVertexModifierGerstnerWavesParams {Name}_params;\n};\n\n"},
        {"VertexModifierColorize",
         "vm",
         16,
         {"\n\n{\n\tvertex_modifier_colorize_apply({Name}_params, modifier_factor, vtx_input);\n}\n\n"},
         "\n\n#include <shaders/vertex_modifiers/colorize_modifier.glsl>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tVertexModifierColorizeParams {Name}_params;\n};\n\n"},
        {"VertexModifierQuantize",
         "vm",
         16,
         {"\n\n{\n\tvertex_modifier_quantize_apply({Name}_params, modifier_factor, vtx_input, cs_transforms);\n}\n\n"},
         "\n\n#include <shaders/vertex_modifiers/quantize_modifier.glsl>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tVertexModifierQuantizeParams {Name}_params;\n};\n\n"},
        {"GeometrySeparate",
         "vm",
         16,
         {"\n\n{\n\tvertex_modifier_face_unwrap_apply({Name}_params, modifier_factor, vtx_input);\n}\n\n"},
         "\n\n#include <shaders/vertex_modifiers/face_unwrap_modifier.glsl>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tVertexModifierFaceUnwrapParams {Name}_params;\n};\n\n"},
        {"GeometrySeparate",
         "mf1",
         22,
         {"\n\n{\n\tmodifier_factor_face_unwrap_face_idx({Name}_params, modifier_factor);\n}\n\n"},
         "\n\n#include <shaders/vertex_modifiers/face_unwrap_modifier.glsl>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorFaceUnwrapFaceIdxParams {Name}_params;\n};\n\n"},
        {"GeometrySeparate",
         "mf2",
         22,
         {"\n\n{\n\tmodifier_factor_face_unwrap_factor({Name}_params, modifier_factor);\n}\n\n"},
         "\n\n#include <shaders/vertex_modifiers/face_unwrap_modifier.glsl>\n\nlayout (std140, row_major) uniform "
         "{Name}\n{\n\tModifierFactorFaceUnwrapFactorParams {Name}_params;\n};\n\n"},
    };
    // Two habits of the emitter texts matter when one is edited. They call prt_emission_take
    // before testing whether the particle is alive, so the call runs for live particles too;
    // moving it inside the test would change how often it is made. The instances emitter reads
    // three vec4 per instance, so instance 5 uses elements 15, 16 and 17. With a random source it
    // tries up to eight instances, skipping those whose first vec4 has a squared xyz length of
    // 0.00001 or less; otherwise the particle id is the instance, and an id past the count emits
    // nothing.
    return templates;
}

// Picks one of the row's code variants by index and falls back to the first for an index outside
// the list, so a stale or unset choice still gives code. Two rows have more than one variant:
// ModifierFactorNoise with three and ParticleModifierCurl with two. The order of the variants is
// therefore part of the data, since reordering them changes what an existing choice selects, and
// the first one doubles as the default. The result refers to the string inside the row and still
// contains {Name}.
const std::string& ModifierTemplate::code(int32_t choice) const
{
    // The sign is tested before the cast, because -1 as size_t would become a huge index. For
    // ModifierFactorNoise, choice 0 gives the default noise, 1 simplex2 and 2 voronoi, while 3 or
    // -1 gives the default again. The fallback needs a first element, so a row must list at least
    // one code text; a modifier without code of its own, such as VertexModifierCustom, lists blank
    // lines instead of leaving the list empty.
    return choice >= 0 && size_t(choice) < codes.size() ? codes[size_t(choice)] : codes.front();
}

// Looks a row up by both keys, because a type name alone doesn't identify one: GeometrySeparate
// has three rows, with the outputs vm, mf1 and mf2, each with its own code and its own parameter
// struct. Both strings must match exactly, including case. The pointer leads into the static
// table, so the caller doesn't own it, may keep it, and can pass the row on to
// modifierParamsLayout, which needs that very object and not a copy.
const ModifierTemplate* modifierTemplateFind(const std::string& typeName, const std::string& output)
{
    // The scan runs in table order and stops at the first match, so a second row with the same
    // type name and output would never be reached. The loop variable has to be a reference: with a
    // copy, the address returned below would point at an object that ends with the iteration.
    for (const ModifierTemplate& entry : modifierTemplates())
        if (entry.typeName == typeName && entry.output == output)
            return &entry;
    // An unknown pair is an ordinary result here, without a log line, so the caller has to test
    // for null. GeometrySeparate with the output mf, for example, ends here, since its factor rows
    // are called mf1 and mf2.
    return nullptr;
}

// Gives the layout of the row's parameter block, worked out once per row and then served from a
// cache. The layout is computed from the same params text that the shader gets, so a changed field
// in that text changes the layout with it. The cache key is the address of the row, so pass a row
// of modifierTemplates(), for instance the result of modifierTemplateFind; a temporary copy would
// get an entry of its own, and a later object at the same address would then be given that entry.
// The result is null when no layout could be made.
const BlockLayoutInfo* modifierParamsLayout(const ModifierTemplate& entry)
{
    // Guards the map below, which all callers share. It isn't recursive, so nothing reached from
    // shaderStructLayout may call modifierParamsLayout again on the same thread.
    static std::mutex lock;
    // A node-based map is needed here, because callers keep pointers to the layouts inside it and
    // std::map leaves its elements in place when others are added. A container that moves its
    // elements as it grows would break those pointers. The optional separates a row that was tried
    // without success, which is present but empty, from one that was not asked for yet, which has
    // no entry.
    static std::map<const ModifierTemplate*, std::optional<BlockLayoutInfo>> layouts;
    // Held until the return, so the computation also runs under the lock. A second thread that
    // asks for the same row meanwhile waits and then finds the finished entry. If the lock were
    // released after the insertion, that thread could see the still empty optional and take it for
    // a failure.
    std::lock_guard<std::mutex> guard(lock);
    // Looks up and inserts in one step: a new row gets an empty optional, and an existing entry is
    // left as it is. The iterator stays valid, so the result can be stored through it further down
    // without a second lookup.
    auto [found, added] = layouts.try_emplace(&entry);
    // The entry exists, so an earlier call has already done the work. Its outcome is returned as
    // it stands, including a failure: an empty optional gives null again, and the text isn't
    // processed a second time.
    if (!added)
        return found->second ? &*found->second : nullptr;
    // The block named "P", its struct "P_params".
    std::string text;
    // The position in the params text up to which everything has been copied or replaced. It
    // starts at 0, so the first pass copies the text from its beginning.
    size_t done = 0;
    // Each search starts behind the previous placeholder and in the source text, not in the
    // result, so inserted text is never searched and the loop ends once the source has no
    // placeholder left. The params text of ModifierFactorClamp holds two, the block name and the
    // start of {Name}_params, and so takes two passes.
    for (size_t at = entry.params.find("{Name}"); at != std::string::npos; at = entry.params.find("{Name}", done))
    {
        // Copies the stretch between the last placeholder and this one, then puts P in place of
        // the placeholder. When two placeholders touch, the stretch has length 0 and just the P is
        // added. In ParticleModifierVelocity, struct {Name}Params becomes struct PParams, and the
        // member that uses it becomes PParams P_params, so declaration and use still agree.
        text.append(entry.params, done, at - done).append("P");
        // 6 is the length of {Name}, braces included. In the text "a {Name} b" the placeholder is
        // found at 2, so the copy goes on at 8, and the result is "a P b".
        done = at + 6;
    }
    // Adds what follows the last placeholder, for example the rest of the member name and the
    // closing brace of the block. For a text without a placeholder, such as that of
    // ModifierFactorAbsolute, the loop never runs, done is still 0, and this line copies the whole
    // text.
    text.append(entry.params, done, std::string::npos);
    // The first argument is a label made from the type name alone, so the three GeometrySeparate
    // rows share one; the cache isn't affected, as it goes by address. The text is passed with its
    // #include lines, since structs such as ModifierFactorClamp_Params aren't declared in the text
    // itself. The result is stored even when it is empty, and that is what makes a failure final
    // for later calls.
    found->second = shaderStructLayout("params of " + entry.typeName, text);
    // Points into the map entry and not at a local, so it outlives this call and the lock. Nothing
    // writes to the entry after this, as later calls for the row return before the assignment, so
    // callers can read the layout without locking.
    return found->second ? &*found->second : nullptr;
}
