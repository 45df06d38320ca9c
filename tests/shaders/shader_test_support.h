#pragma once
#include "app/cmdline.h"
#include "app/data_files.h"
#include "app/event_sink.h"
#include "app/log.h"
#include "shaders/shader_cache.h"
#include "shaders/shader_compiler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A temporary asset folder and shader cache for one test, with the compiled stages forgotten.
struct ShaderTest : testing::Test
{
    void SetUp() override
    {
        logReset();
        logSetConsoleEcho(false);
        cacheArg = (dir.path / "tmp").string();
        args = {argv0.data(), shaderTmp.data(), cacheArg.data()};
        cmdArgSet(int(args.size()), args.data());
        shaderTempFolderReset();
        shaderStageCacheReset();
        std::filesystem::create_directories(dir.path / "assets");
        dataSetBasePath("assets/");
        eventLog.clear();
        eventSinkInstall({[](void* target, const char* text) { *static_cast<std::string*>(target) += text; },
                          [](void* target, const char* text)
                          {
                              std::string& log = *static_cast<std::string*>(target);
                              log += text;
                              if (log.empty() || log.back() != '\n')
                                  log += '\n';
                          },
                          &eventLog});
    }
    void TearDown() override { eventSinkInstall({}); }

    void writeAsset(const std::string& path, const std::string& text)
    {
        writeTextFile(dir.path / "assets" / path, text);
    }
    std::filesystem::path cacheFolder() const { return dir.path / "tmp/ZKTPellucineShaderCache/shaders_cache"; }
    std::string appLog() const { return readTextFile(dir.path / "app_log.txt"); }

    ScopedTempDir dir;
    std::string eventLog;

  private:
    std::string argv0 = "quorvane";
    std::string shaderTmp = "-shader_tmp";
    std::string cacheArg;
    std::vector<char*> args;
};
