// The block and the auto-focus state shared by the three depth-of-field passes.
#ifndef DEPTH_OF_FIELD_COMMON_GLSL
#define DEPTH_OF_FIELD_COMMON_GLSL
#include <shaders/post/post_common.glsl>

layout(std140) uniform PostDepthOfFieldParamsBuffer
{
    vec4 dof_size;    // w, h, 1 / w, 1 / h
    vec4 dof_fov;     // t w / h, t, half extents with jitter
    vec4 dof_clip;    // near, far, 2 near far, far - near
    float dof_far;
    float dof_focus_point; // view distance in focus
    float dof_focus_scale; // distance over which the blur grows to its full size
    float dof_autofocus_adapt;
    int dof_autofocus_tracking;
    float dof_autofocus_area;
    int dof_autofocus_points;
    float dof_autofocus_bias;
    float dof_delta;
};

// x: the tracked focus distance, y: 1 once it holds a value.
layout(std430) buffer PostDepthOfFieldDynamicParamsBuffer
{
    vec4 dof_state;
};

uniform sampler2D sDepth;
uniform sampler2D sColor;

float dofViewDepth(vec2 uv)
{
    float depth = textureLod(sDepth, uv, 0.0).r;
    return depth >= 1.0 ? dof_clip.y : postViewDepth(depth, dof_clip.x, dof_clip.y);
}

float dofFocusDistance()
{
    return dof_autofocus_tracking != 0 && dof_state.y > 0.0 ? dof_state.x : dof_focus_point;
}

// The largest blur radius in pixels: the same share of the picture at every size.
float dofMaxRadius() { return max(3.0, dof_size.y * 0.008); }
#endif
