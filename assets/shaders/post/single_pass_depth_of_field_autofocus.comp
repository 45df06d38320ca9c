#version 460
// Tracks the focus distance: the mean view distance over a grid of points in the centre area, pulled toward the
// nearest point by the bias, approached over time when adaptation is on.
layout(local_size_x = 1, local_size_y = 1) in;
#include <shaders/post/depth_of_field_common.glsl>

void main()
{
    if (dof_autofocus_tracking == 0)
        return;
    int points = clamp(dof_autofocus_points, 1, 16);
    float sum = 0.0;
    float nearest = dof_clip.y;
    for (int y = 0; y < points; y++)
        for (int x = 0; x < points; x++)
        {
            vec2 grid = (vec2(x, y) + 0.5) / float(points) - 0.5;
            float d = dofViewDepth(0.5 + grid * dof_autofocus_area);
            sum += d;
            nearest = min(nearest, d);
        }
    float target = mix(sum / float(points * points), nearest, dof_autofocus_bias);
    float rate = dof_autofocus_adapt > 0.5 ? 1.0 - exp(-4.0 * max(dof_delta, 0.0)) : 1.0;
    float focus = dof_state.y > 0.0 ? mix(dof_state.x, target, rate) : target;
    dof_state = vec4(focus, 1.0, 0.0, 0.0);
}
