#pragma once
#include "engine/api/grd_context.h"
#include "gpu_test_device.h"
#include "scene/geometry_information.h"

#include <vector>

// Geometry made by a test is destroyed after it, and the frame slot moves on so its buffers go too.
class GeometryTest : public GpuTest
{
  protected:
    void TearDown() override
    {
        for (GeometryInformation* geometry : made)
            geometryDestroy(geometry);
        GFXAPI::GetDeviceContext().beginNextFrame();
        GpuTest::TearDown();
    }

    GeometryInformation* keep(GeometryInformation* geometry)
    {
        made.push_back(geometry);
        return geometry;
    }

    std::vector<GeometryInformation*> made;
};
