#pragma once
#include "core/data_files.h"
#include "core/log.h"
#include "graph/cvar.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

// Each test runs in its own process with a fresh tree; this gives it a folder, an asset base and the log.
struct CvarTest : testing::Test
{
    void SetUp() override
    {
        logSetConsoleEcho(false);
        std::filesystem::create_directories(dir.path / "assets");
        dataSetBasePath("assets/");
    }

    std::string log() const { return readTextFile(dir.path / "app_log.txt"); }

    size_t logCount(const std::string& needle) const
    {
        const std::string text = log();
        size_t count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++count;
        return count;
    }

    ScopedTempDir dir;
};

inline std::string names(const std::vector<Cvar*>& cvars)
{
    std::string joined;
    for (const Cvar* cvar : cvars)
        joined += (joined.empty() ? "" : ",") + cvar->name;
    return joined;
}
