#pragma once
#include "display_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Every run has the Khronos validation layer on, synchronisation checks included; the layer writes its messages
// to the run's console.
inline void enableValidation()
{
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
}

// Starts quorvane on a private display and waits until its window exists.
class WindowedRun
{
  public:
    explicit WindowedRun(const std::string& args, const RunConsole& console = {"console.txt", -1, ""})
    {
        enableValidation();
        std::vector<std::string> argv = {QUORVANE_BINARY};
        std::istringstream words(args);
        for (std::string word; words >> word;)
            argv.push_back(word);
        // Runs share the build folder's shader cache (emptied when the shader system is rebuilt) unless a test
        // names its own: compiling the built-in programs again costs every run seconds of CPU.
        if (std::find(argv.begin(), argv.end(), "-shader_tmp") == argv.end())
            argv.insert(argv.end(), {"-shader_tmp", QV_SHADER_CACHE});
        run = std::make_unique<BackgroundRun>(argv, xvfb.display, console);
        windowFound = xvfb.run("timeout " + std::to_string(kSlowRunLimit.count()) +
                               " xdotool search --sync --name 'Rendering Window' | head -n 1") != "";
    }
    // A validation error, hazards included, fails the test like any other fault of the run.
    ~WindowedRun()
    {
        run.reset();
        const std::string console = readTextFile("console.txt");
        EXPECT_EQ(console.find("Validation Error"), std::string::npos) << console;
    }
    WindowedRun(const WindowedRun&) = delete;
    WindowedRun& operator=(const WindowedRun&) = delete;
    XvfbServer xvfb;
    std::unique_ptr<BackgroundRun> run;
    bool windowFound = false;
};
