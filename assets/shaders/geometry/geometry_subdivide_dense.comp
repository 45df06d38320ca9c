#version 460
// Every source triangle into nine, through the thirds of its edges and its centre (see geometry_subdivide.glsl).
#define SUBDIVIDE_SEGMENTS 3u
#include <shaders/geometry/geometry_subdivide.glsl>
