/*
 * Gives importer tests a scratch asset folder and a log they can search. A test writes its model
 * with writeAsset, runs the import, then checks the lines it left through logCount, which reads
 * the log file anew on each call.
 */
#pragma once
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/grd_context.h"
#include "gpu_test_device.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "shaders/shader_cache.h"
#include "shaders/shader_compiler.h"
#include "test_support.h"

#include <memory>
#include <string>
#include <vector>

// The device, a fresh log and a current project in a temporary asset folder, as an importer sees them at start-up.
class ImportTest : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        logReset();
        logSetConsoleEcho(false);
        resourceFilesReset();
        startupOptions.shaderTmp = gpuTestShaderCache();
        shaderTempFolderReset();
        shaderStageCacheReset();
        std::filesystem::create_directories(dir.path / "assets");
        // This path is relative while the folder was made under dir.path, so both mean one folder
        // only while dir.path is the working directory.
        dataSetBasePath("assets/");
        registryInstallFactory();
        project = std::make_unique<Project>("p");
        // Only a raw pointer is handed over; the fixture keeps ownership.
        projectMakeCurrent(project.get());
    }

    void TearDown() override
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        GpuTest::TearDown();
    }

    void writeAsset(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        // The iterator range keeps zero bytes, which binary models contain.
        writeTextFile(dir.path / "assets" / path, std::string(bytes.begin(), bytes.end()));
    }
    void writeAsset(const std::string& path, const std::string& text)
    {
        writeTextFile(dir.path / "assets" / path, text);
    }

    std::string log() const { return readTextFile(dir.path / "app_log.txt"); }
    size_t logCount(const std::string& needle) const
    {
        const std::string text = log();
        size_t count = 0;
        // Stepping by one counts overlapping matches: "aa" occurs twice in "aaa".
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++count;
        return count;
    }

    ScopedTempDir dir;
    // Declared after dir, so it is destroyed first, while dir still exists.
    std::unique_ptr<Project> project;
};
