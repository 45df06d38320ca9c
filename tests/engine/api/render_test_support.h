#pragma once
#include "core/data_files.h"
#include "core/log.h"
#include "core/startup_options.h"
#include "gpu_test_device.h"
#include "test_support.h"

#include <string>
#include <vector>

// The GPU device plus a temporary asset folder and shader cache, so that tests compile their own small
// programs. Log lines are echoed to standard output, where tests capture them.
class RenderTest : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        logSetConsoleEcho(true);
        startupOptions.shaderTmp = (dir.path / "tmp").string();
        std::filesystem::create_directories(dir.path / "assets");
        dataSetBasePath("assets/");
    }

    void writeAsset(const std::string& path, const std::string& text)
    {
        writeTextFile(dir.path / "assets" / path, text);
    }

    ScopedTempDir dir;
};
