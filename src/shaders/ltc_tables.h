#pragma once

// The two 64 x 64 GGX fitting tables of linearly transformed cosines, four floats per texel, row 0 first.
extern const float ltcTable1[64 * 64 * 4];
extern const float ltcTable2[64 * 64 * 4];
