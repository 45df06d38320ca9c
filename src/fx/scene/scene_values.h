#pragma once
#include "graph/resource_registry.h"

#include <string>

class Camera;
class Light;

// The value of a light node's "light" output; not entered in the project's registry.
struct LightResource : Resource
{
    explicit LightResource(std::string name) : Resource(PinTypeLight, std::move(name)) {}
    Light* light = nullptr;
};

// The value of a camera node's "cmr" output; not entered in the project's registry.
struct CameraValue : Resource
{
    explicit CameraValue(std::string name) : Resource(PinTypeCamera, std::move(name)) {}
    Camera* camera = nullptr;
};
