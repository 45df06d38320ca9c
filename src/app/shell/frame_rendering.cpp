#include "app/shell/frame_rendering.h"

#include "app/project.h"
#include "graph/resource_registry.h"

std::vector<ImageResource*> collect_image_resources()
{
    std::vector<ImageResource*> images;
    if (!currentRegistry)
        return images;
    for (Resource* resource : registryListByType(currentRegistry, PinTypeImage))
        images.push_back(static_cast<ImageResource*>(resource));
    return images;
}
