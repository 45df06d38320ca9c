#pragma once
#include "engine/api/grd_texture.h"

#include <array>
#include <string>
#include <vector>

using Texel = std::array<float, 4>;

// Samples a view of a texture in a compute shader: one invocation per coordinate, each evaluating lookup (a
// GLSL expression over the sampler "tex" and the vec4 coordinate "c") and returning its vec4. Views can only be
// checked this way: swizzles, view types and samplers act while sampling, not in copies.
std::vector<Texel> sampleView(int32_t textureId, const ImageViewKey& key, VkSampler sampler,
                              const std::string& samplerType, const std::string& lookup,
                              const std::vector<Texel>& coordinates);
