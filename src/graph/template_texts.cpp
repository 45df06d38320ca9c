/*
 * Defines the buffer names and GLSL texts that other sources share by pointer. The header has to
 * stay included here: a const pointer at namespace scope has internal linkage by default, and it
 * is the extern declarations that make these definitions visible to other sources.
 */
#include "graph/template_texts.h"

const char* const ProcessInstanceModifiersParamsBuffer = "ProcessInstanceModifiersParamsBuffer";
const char* const InstancingGeneratorParamsBuffer = "InstancingGeneratorParamsBuffer";
const char* const InstancingTraceBouncesParamsBuffer = "InstancingTraceBouncesParamsBuffer";
const char* const TexGenCustomParamsBuffer = "TexGenCustomParamsBuffer";
const char* const CustomPostprocessParamsBuffer = "CustomPostprocessParamsBuffer";

// Each define sits inside the same "#if 0" as its function, so one edit switches both together.
// Most bodies hand back the value they receive, so enabling them unedited changes nothing;
// metalness receives no current value and returns 1.0, and discard returns false.
const char* const MaterialOverrideTemplate =
    "\n\n"
    "#if 0\n#define MATERIAL_OVERRIDE_ALBEDO 1\n"
    "vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords, vec3 localCoords, vec3 "
    "worldNormal, vec3 localNormal)\n"
    "{\n\treturn albedo;\n}\n#endif\n"
    "\n"
    "#if 0\n#define MATERIAL_OVERRIDE_EMISSIVE 1\n"
    "vec3 getMaterialEmissive(MaterialPropertiesGPU material, vec3 emissive, vec3 worldCoords, vec3 localCoords, vec3 "
    "worldNormal, vec3 localNormal)\n"
    "{\n\treturn emissive;\n}\n#endif\n"
    "\n"
    "#if 0\n#define MATERIAL_OVERRIDE_ROUGHNESS 1\n"
    "float getMaterialRoughness(MaterialPropertiesGPU material, float roughness, vec3 worldCoords, vec3 localCoords, "
    "vec3 worldNormal, vec3 localNormal)\n"
    "{\n\treturn roughness;\n}\n#endif\n"
    "\n"
    "#if 0\n#define MATERIAL_OVERRIDE_METALNESS 1\n"
    "float getMaterialMetalness(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, "
    "vec3 localNormal)\n"
    "{\n\treturn 1.0;\n}\n#endif\n"
    "\n"
    "#if 0\n#define MATERIAL_OVERRIDE_NORMAL 1\n"
    "vec3 getMaterialNormal(MaterialPropertiesGPU material, vec3 normal, vec3 worldCoords, vec3 localCoords, vec3 "
    "worldNormal, vec3 localNormal)\n"
    "{\n\treturn normal;\n}\n#endif\n"
    "\n"
    "#if 0\n#define MATERIAL_OVERRIDE_DISCARD 1\n"
    "bool getMaterialDiscard(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, "
    "vec3 localNormal)\n"
    "{\n\treturn false;\n}\n#endif\n"
    "\n\n";

// It has no "#if 0" around it and is active wherever it is inserted. The signature equals that of
// the albedo hook above, so a program holding this and an enabled albedo hook would define the
// function twice.
const char* const VoxelizerAlbedoOverride =
    "\n\n#define MATERIAL_OVERRIDE_ALBEDO 1\nvec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 "
    "worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\t//return vec4(vtx_input.vColor.rgb, "
    "1.0);\n\treturn vec4(1.0);\n}\n\n";
