#version 460
// The circle of confusion (0 sharp .. 1 full blur) and the view distance over the far plane.
#include <shaders/post/depth_of_field_common.glsl>

layout(location = 0) out vec4 outCoC;

void main()
{
    vec2 uv = gl_FragCoord.xy * dof_size.zw;
    float z = dofViewDepth(uv);
    float coc = clamp(abs(z - dofFocusDistance()) / max(dof_focus_scale, 1e-4), 0.0, 1.0);
    outCoC = vec4(coc, z / max(dof_far, 1e-4), 0.0, 1.0);
}
