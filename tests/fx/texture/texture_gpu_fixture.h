#pragma once
#include "gpu_test_device.h"
#include "graph/component_registry.h"
#include "graph/engine_component.h"
#include "test_support.h"

#include <array>
#include <string>
#include <vector>

struct TextureHandle;

using Texel = std::array<float, 4>;
using Picture = std::vector<Texel>;

// Reads mip 0 of a float colour texture back, row 0 first: a compute pass copies every texel into a buffer.
Picture readTexels(const TextureHandle* texture);
// With QV_POST_PICTURES set to a folder, the texture is kept there as "<name>.png" to look at.
void keepPicture(const TextureHandle* texture, const std::string& name);

class Project;
// Deletes the project's components, then the project, and forgets the project list.
void deleteTestProject(Project* project);

// The image components of one project on a small render size, with the asset shaders and the shared shader cache.
class TextureComponentGpuTest : public GpuTest
{
  protected:
    void SetUp() override { SetUpAt(64, 32); }
    void SetUpAt(int32_t width, int32_t height);
    void TearDown() override;

    template <class T> T* make(const char* type, const char* name)
    {
        auto* component = static_cast<T*>(componentRegistryCreate(type, name));
        appendComponentToCurrentList(component);
        return component;
    }

    ScopedTempDir dir;
    Project* project = nullptr;
};
