#pragma once
#include "app/cmdline.h"
#include "app/data_files.h"
#include "app/log.h"
#include "gpu_test_device.h"
#include "shaders/materials/material.h"
#include "test_support.h"

#include <string>
#include <vector>

// The GPU device, the program's own asset folder and the shared shader cache, with the built-in materials and
// lookup textures made as at start-up. Log lines are echoed to standard output, where tests capture them.
class MaterialTest : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        logSetConsoleEcho(true);
        cacheArg = gpuTestShaderCache();
        args = {argv0.data(), shaderTmp.data(), cacheArg.data()};
        cmdArgSet(int(args.size()), args.data());
        dataSetBasePath(QV_ASSETS_DIR);
        if (materialRegistry.empty())
            materialInitBuiltins();
    }

    ScopedTempDir dir;

  private:
    std::string argv0 = "quorvane";
    std::string shaderTmp = "-shader_tmp";
    std::string cacheArg;
    std::vector<char*> args;
};
