/*
 * Fixture for tests that compile or run modifier shaders on a GPU device. It sets up the device,
 * logging, shader cache and asset path and then starts a frame. Its helpers make records from
 * templates, collect a shader's messages and copy GPU results into CPU memory.
 */
#pragma once
#include "core/data_files.h"
#include "core/log.h"
#include "core/startup_options.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "gpu_test_device.h"
#include "renderer/modifier_code.h"
#include "shaders/modifier_templates.h"
#include "shaders/shader_program.h"
#include "test_support.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

// The GPU device, the repository's shader assets and the shared shader cache.
struct ModifierGpuTest : GpuTest
{
    void SetUp() override
    {
        GpuTest::SetUp();
        logSetConsoleEcho(false);
        startupOptions.shaderTmp = gpuTestShaderCache();
        dataSetBasePath(QV_TEST_ASSET_DIR);
        GFXAPI::GetDeviceContext().beginNextFrame();
    }

    // A record of the template with a params buffer of its own, as a modifier component publishes it.
    ModifierCode* publish(const ModifierTemplate& entry, int32_t choice = 0)
    {
        // The running number keeps names distinct when one template is published several times.
        ModifierCode& code = records.emplace_back(entry.kind, entry.typeName + "/" + std::to_string(records.size()));
        code.codeTemplate = entry.code(choice);
        code.paramsTemplate = entry.params;
        code.paramsBuffer = &buffers.emplace_back();
        code.paramsBuffer->size = 256;
        return &code;
    }

    static std::string messages(const Shader* stage)
    {
        std::string text;
        if (stage)
            for (const std::string& message : stage->reflection.messages)
                text += message + "\n";
        return text;
    }

    // Reads from the start of the buffer, through a staging copy. The flush must come before the
    // mapped memory is read, since the copy may not have run until then.
    static std::vector<uint32_t> readWords(GpuBufferHandle* buffer, uint32_t count)
    {
        GpuBufferHandle* staging = gpubufferCreateStaging("test:readback", count * 4);
        RenderContext ctx;
        BeginRenderTransfer(ctx);
        gpubufferCopyRange(ctx, buffer, count * 4, staging);
        EndRenderFlush(ctx);
        std::vector<uint32_t> words(count);
        memcpy(words.data(), gpubufferLookup(staging->id).mapped, count * 4);
        gpubufferRelease(staging);
        return words;
    }

    ScopedTempDir dir;
    // A deque, so that pointers returned by publish stay valid as more records are added.
    std::deque<ModifierCode> records;
    std::deque<GpuBufferHandle> buffers; // sizes only: compile tests bind nothing
};
