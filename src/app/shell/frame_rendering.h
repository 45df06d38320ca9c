#pragma once
#include <vector>

struct ImageResource;

// Every image record of the current registry, in the registry's name order.
std::vector<ImageResource*> collect_image_resources();
