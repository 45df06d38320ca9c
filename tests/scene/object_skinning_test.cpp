#include "engine/api/gpu_test_helpers.h"
#include "import_fixture.h"
#include "renderer/object_skinning.h"
#include "scene/gltf_import.h"
#include "scene/gltf_scene.h"
#include "scene/object.h"
#include "tools/model_writers.h"

#include <cmath>

// The sample column bends at y = 1.5 by the angle its animation gives the upper joint; a vertex at height y
// follows the upper joint with weight clamp(y - 1, 0, 1).
TEST_F(ImportTest, SkinnedColumnOnTheGpuMatchesTheBendComputedOnTheCpu)
{
    writeAsset("models/column.glb", sampleSkinnedGlb());
    ASSERT_TRUE(loadGltfScene("models/column.glb"));
    Object* column =
        static_cast<ObjectListResource*>(get_by_name_type("column.glb/mesh/0/column", PinTypeObjects))->objects[0];
    GeometryInformation* geometry = column->geometry;
    geometryUpload(geometry);
    dataSetBasePath((std::string(QV_ASSETS_DIR) + "/").c_str()); // the skinning program's source
    const float* rest = reinterpret_cast<const float*>(geometryFindAttributeData(geometry, "VTXCoordsCopy"));

    // Animation time x samples x / 100 seconds: a key of +50 degrees at 1 s, half way to -50 degrees at 2.5 s.
    for (const auto& [time, degrees] : {std::pair{100.0f, 50.0f}, std::pair{250.0f, -25.0f}})
    {
        applySkinning(column, 0, time);
        const std::vector<uint8_t> bytes =
            readBack(geometryFindAttributeBuffer(geometry, "VTXCoords"), uint64_t(geometry->vertexCount) * 12);
        const float* posed = reinterpret_cast<const float*>(bytes.data());
        const float angle = degrees * 0.017453292f;
        for (uint32_t v = 0; v < geometry->vertexCount; ++v)
        {
            const float x = rest[3 * v], y = rest[3 * v + 1], z = rest[3 * v + 2];
            const float w = std::clamp(y - 1.0f, 0.0f, 1.0f);
            const float bentX = std::cos(angle) * x - std::sin(angle) * (y - 1.5f);
            const float bentY = std::sin(angle) * x + std::cos(angle) * (y - 1.5f) + 1.5f;
            EXPECT_NEAR(posed[3 * v], (1 - w) * x + w * bentX, 2e-3f) << "time " << time << " vertex " << v;
            EXPECT_NEAR(posed[3 * v + 1], (1 - w) * y + w * bentY, 2e-3f) << "time " << time << " vertex " << v;
            EXPECT_NEAR(posed[3 * v + 2], z, 1e-4f) << "time " << time << " vertex " << v;
        }
        // The palette keeps the joints' world matrices: the upper joint sits at y = 1.5.
        ASSERT_EQ(column->gltfScene->jointPalette.size(), 2u);
        EXPECT_NEAR(column->gltfScene->jointPalette[1].m[7], 1.5f, 1e-6f);
    }
}
