#pragma once
#include "core/data_files.h"
#include "core/log.h"
#include "core/startup_options.h"
#include "gpu_test_device.h"
#include "renderer/materials/material.h"
#include "test_support.h"

#include <string>
#include <vector>

// The GPU device, the program's own asset folder and a private shader cache, with the built-in materials and
// lookup textures made as at start-up. Log lines are echoed to standard output, where tests capture them.
class MaterialTest : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        logSetConsoleEcho(true);
        startupOptions.shaderTmp = (dir.path / "tmp").string();
        dataSetBasePath(QV_ASSETS_DIR);
        if (materialRegistry.empty())
            materialInitBuiltins();
    }

    ScopedTempDir dir;
};
