#pragma once
#include "app/cmdline.h"
#include "app/data_files.h"
#include "app/log.h"
#include "gpu_test_device.h"
#include "shaders/shader_cache.h"
#include "shaders/shader_compiler.h"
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
        cacheArg = (dir.path / "tmp").string();
        args = {argv0.data(), shaderTmp.data(), cacheArg.data()};
        cmdArgSet(int(args.size()), args.data());
        shaderTempFolderReset();
        shaderStageCacheReset();
        std::filesystem::create_directories(dir.path / "assets");
        dataSetBasePath("assets/");
    }

    void writeAsset(const std::string& path, const std::string& text)
    {
        writeTextFile(dir.path / "assets" / path, text);
    }

    ScopedTempDir dir;

  private:
    std::string argv0 = "quorvane";
    std::string shaderTmp = "-shader_tmp";
    std::string cacheArg;
    std::vector<char*> args;
};
