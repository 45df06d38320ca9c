#pragma once

// Frame time, built once per frame by the layer renderer.
struct Timestep
{
    float time = 0.0f;  // seconds
    float delta = 0.0f; // since the previous frame; 0 when time went backwards
    bool rewound = false;
};
