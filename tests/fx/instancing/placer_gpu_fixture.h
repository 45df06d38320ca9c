#pragma once
// The instancing placers on the headless device, inside a project with the scene nodes, and the stand-ins for
// the modifier nodes that feed their "im" chains.
#include "engine/api/gpu_buffer.h"
#include "fx/instancing/manual_instancing.h"
#include "fx/instancing/path_instancing.h"
#include "fx/instancing/replicator.h"
#include "graph/component_status.h"
#include "scene_gpu_fixture.h"

#include <cstring>
#include <deque>

struct StatusLog : ComponentStatusListener
{
    void onComponentStatus(EngineComponent*, int32_t severity, const std::string& message) override
    {
        reports.push_back({severity, message});
    }
    std::vector<std::pair<int32_t, std::string>> reports;
};

class PlacerGpuTest : public ScenePlayerGpuTest
{
  protected:
    PlacerGpuTest() { layerSize = {160, 90}; }

    void SetUp() override
    {
        ScenePlayerGpuTest::SetUp();
        StatusListeners.push_back(&status);
    }

    void TearDown() override
    {
        StatusListeners.clear();
        ScenePlayerGpuTest::TearDown();
    }

    // One frame of the placer's task as the frame's steps run it: every pass for a render item.
    static void generate(EngineComponent* placer)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        RenderList list;
        placer->Process(&list, Timestep{});
        for (RenderItem& item : list.items)
            for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Shadowmap, Renderer::Deferred})
                item.task(nullptr, &item.matrix, pass, Timestep{});
        for (FunctionItem& item : list.functions)
            item.task(nullptr, Timestep{});
    }

    template <typename T> static std::vector<T> read(GpuBufferHandle* buffer, size_t count)
    {
        std::vector<T> values(count);
        if (count == 0)
            return values;
        const uint32_t bytes = uint32_t(count * sizeof(T));
        GpuBufferHandle* staging = gpubufferCreateStaging("test:readback", bytes);
        RenderContext ctx;
        BeginRenderTransfer(ctx);
        gpubufferCopyRange(ctx, buffer, bytes, staging);
        EndRenderFlush(ctx);
        memcpy(values.data(), gpubufferLookup(staging->id).mapped, bytes);
        gpubufferRelease(staging);
        return values;
    }

    static InstanceBufferSet& setOf(EngineComponent* placer)
    {
        return *static_cast<InstancesResource*>(output(placer, "inst")->value)->set;
    }

    static std::vector<int32_t> paramsOf(EngineComponent* placer)
    {
        return read<int32_t>(setOf(placer).paramsRange.buffer, 4);
    }

    // A stand-in in the current project whose record is linked to the placer's "im".
    ModifierStandIn* link(EngineComponent* placer, int32_t kind, const std::string& code,
                          const std::string& params = "", GpuBufferHandle* buffer = nullptr)
    {
        auto* standIn = new ModifierStandIn("stand-in", kind, code, params, buffer);
        appendComponentToCurrentList(standIn);
        InputPin* im = placer->FindInput("im");
        im->connections.push_back(standIn->allOutputs.front()->id);
        placer->OnInputChanged(im->id);
        return standIn;
    }

    StatusLog status;
};
