#version 460
// Every source triangle into four, through the middles of its edges (see geometry_subdivide.glsl).
#define SUBDIVIDE_SEGMENTS 2u
#include <shaders/geometry/geometry_subdivide.glsl>
