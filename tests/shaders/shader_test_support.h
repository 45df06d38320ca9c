/*
 * Gives a shader test its own assets folder and shader cache inside a temporary directory and
 * collects the program's events in a string. The directory is the current one while the fixture
 * lives, so the relative base path "assets/" resolves inside it. The installed sink holds a raw
 * pointer to the fixture's string, so teardown replaces the sink before that string is destroyed.
 */
#pragma once
#include "core/data_files.h"
#include "core/event_sink.h"
#include "core/log.h"
#include "core/startup_options.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A temporary asset folder and shader cache for one test (CTest runs each test in its own process, and
// the shader temp folder is fixed on first use).
struct ShaderTest : testing::Test
{
    void SetUp() override
    {
        logSetConsoleEcho(false);
        startupOptions.shaderTmp = (dir.path / "tmp").string();
        std::filesystem::create_directories(dir.path / "assets");
        dataSetBasePath("assets/");
        eventLog.clear();
        eventSinkInstall({[](void* target, const char* text) { *static_cast<std::string*>(target) += text; },
                          [](void* target, const char* text)
                          {
                              // Tests the end of the whole log, so "a" is stored as "a\n" while
                              // "a\n" gains no second newline.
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
};
