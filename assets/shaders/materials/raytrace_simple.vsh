// The ray-tracing and partitioning passes draw the same mesh vertices as every surface.
#include <shaders/materials/0texture.vsh>
