// Types and conventions shared by every material, effect template and compute program.
#ifndef COMMONS_GLSL
#define COMMONS_GLSL

#define SYS_VertexIndex gl_VertexIndex
#define SYS_InstanceIndex gl_InstanceIndex

// "TransformParamsBuffer": matrices are row-major on the host, so blocks holding this use row_major.
struct EntityTransformParams
{
    mat4 mModel;
    mat4 mView;
    mat4 mNormal; // transpose of the inverse model matrix
    mat4 mModelView;
    mat4 mModelViewInvTranspose;
    mat4 mProjection;
    mat4 mModelInverse; // filled by some producers only
    mat4 mCameraWorld;
    vec3 vCameraPosition;
    uint _pad0;
};

// One record of "MaterialPropertiesDataBuffer" (96 bytes).
struct MaterialPropertiesGPU
{
    vec3 diffuse;
    float transparency;
    vec3 emissive;
    float roughness;
    vec3 triplanar_scale;
    float reserved0;
    float normal_factor;
    float emissive_factor;
    float temporal_accumulation_factor;
    float shadowmap_bias;
    float metalness;
    int albedo_texture; // index into material_textures, -1 for none
    int emissive_texture;
    int normal_texture;
    int metalic_roughness_texture;
    uint flags;
    uint _pad0;
    uint _pad1;
};

#define MATERIAL_FLAG_REFLECTIVE (1u << 0)
#define MATERIAL_FLAG_REFLECT (1u << 2)
#define MATERIAL_FLAG_SSR (1u << 3)
#define MATERIAL_FLAG_VOXELIZE (1u << 4)
#define MATERIAL_FLAG_TRANSPARENT (1u << 5)
#define MATERIAL_FLAG_DOUBLESIDED (1u << 6)
#define MATERIAL_FLAG_FLAT (1u << 7)
#define MATERIAL_FLAG_SHADOW_CAST (1u << 8)
#define MATERIAL_FLAG_SHADOW_RECEIVE (1u << 9)
#define MATERIAL_FLAG_TRIPLANAR (1u << 10)
#define MATERIAL_FLAG_TERMINATE_RAYTRACING (1u << 11)
#define MATERIAL_FLAG_SPECULAR_VX (1u << 14)
#define MATERIAL_FLAG_DIFFUSE_VX (1u << 15)
#define MATERIAL_FLAG_REPROJECT (1u << 16)

// One record of "LightPropertiesBuffer" (720 bytes, scalar layout).
struct LightPropertiesGPU
{
    vec4 colour;
    vec3 direction;
    vec3 position;
    vec3 axis_y;
    vec3 axis_x;
    vec2 area_size;
    uint lighting_exclusion_mask;
    float intensity;
    float range;
    float cos_half_angle;
    float roughness_modifier;
    uint area;
    uint flags;
    int projector_slot;
    float projected_image_intensity;
    int reduced_shadowmap_slot;
    ivec4 shadowmap_slots;
    vec4 reserved;
    mat4 view;
    mat4 shadow_matrices[4];
    mat4 shadow_view_matrices[4];
};

#define LIGHT_FLAG_DIRECTIONAL (1u << 0)
#define LIGHT_FLAG_SPOT (1u << 1)
#define LIGHT_FLAG_POINT (1u << 2)
#define LIGHT_FLAG_CASTS_SHADOWS (1u << 3)
#define LIGHT_FLAG_PROJECTED_IMAGE (1u << 4)
#define LIGHT_FLAG_AREA (1u << 5)
#define LIGHT_FLAG_VOLUMETRIC (1u << 6)
#define MAX_LIGHTS 16
#define MAX_MATERIALS 512

// The count record of an instance buffer set.
struct InstanceParams
{
    int buffer_capacity;
    int stride;
    int indices_per_instance;
    int instance_count;
};

// How a program reads one of its source textures (16 bytes).
struct TextureResourceParams
{
    int flip_y; // 1: stored upside down
    int reserved0;
    int reserved1;
    float scale;
};

#endif
