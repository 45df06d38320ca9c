#pragma once
// The floor of a compute pass over a particle container on this device (element_copy.comp): one invocation per
// particle copies its position, and with states its 16 state bytes, into other buffers and does nothing else.
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_compute.h"
#include "renderer/modifier_code.h"
#include "shaders/shader_compiler.h"
#include "shaders/shader_program.h"

#include <fstream>
#include <sstream>
#include <string>

struct ElementCopyPass
{
    ShaderProgram* program = nullptr;

    explicit ElementCopyPass(bool states)
    {
        std::ifstream file(QV_ELEMENT_COPY_SHADER);
        std::stringstream text;
        text << file.rdbuf();
        program = shaderProgramFromCompute(shaderBuildGenericFromString("element_copy", text.str(), ShaderStageCompute,
                                                                        {{"COPY_STATES", states ? "1" : "0"}}));
    }

    static BufferRange whole(GpuBufferHandle* buffer) { return {buffer, uint32_t(buffer->size), 0}; }

    // Copies `count` particles; the state buffers (may be null) are read only by a pass made with states.
    void run(int32_t count, GpuBufferHandle* positions, GpuBufferHandle* positionsCopy, GpuBufferHandle* states,
             GpuBufferHandle* statesCopy) const
    {
        RenderContext context;
        if (BeginRenderCompute(context, program))
        {
            BufferBindings bindings = {{"SourcePositions", whole(positions)},
                                       {"TargetPositions", whole(positionsCopy)},
                                       {"ElementCopyParams", bufferRangeFromData(&count, sizeof(count))}};
            if (states && statesCopy)
            {
                bindings["SourceStates"] = whole(states);
                bindings["TargetStates"] = whole(statesCopy);
            }
            BindBuffers(context, bindings);
            const DispatchGroups groups = dispatchGroupsFor(uint64_t(count));
            Dispatch(context, groups.x, groups.y, 1);
            BarrierBoundResources(context);
        }
        EndRender(context);
    }
};
