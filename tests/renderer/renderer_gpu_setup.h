#pragma once
#include "core/data_files.h"
#include "core/log.h"
#include "core/startup_options.h"
#include "engine/api/grd_context.h"
#include "engine/api/indirect_args_builder.h"
#include "gpu_test_device.h"
#include "renderer/materials/material.h"

// What a renderer GPU test needs before it draws: the bundled assets and the shared shader cache, a frame
// begun, the built-in materials and the indirect-argument programs (both made once per process).
inline void rendererGpuSetUp()
{
    logSetConsoleEcho(false);
    startupOptions.shaderTmp = gpuTestShaderCache();
    dataSetBasePath(QV_TEST_ASSET_DIR);
    GFXAPI::GetDeviceContext().beginNextFrame();
    if (materialRegistry.empty())
        materialInitBuiltins();
    if (!IndirectArgsBuilder::initialised)
        IndirectArgsBuilder::Init();
}
