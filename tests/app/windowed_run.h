#pragma once
#include "display_support.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Starts quorvane on a private display and waits until its window exists.
class WindowedRun
{
  public:
    explicit WindowedRun(const std::string& args)
    {
        std::vector<std::string> argv = {QUORVANE_BINARY};
        std::istringstream words(args);
        for (std::string word; words >> word;)
            argv.push_back(word);
        run = std::make_unique<BackgroundRun>(argv, xvfb.display, "console.txt");
        windowFound = xvfb.run("timeout 60 xdotool search --sync --name 'Rendering Window' | head -n 1") != "";
    }
    XvfbServer xvfb;
    std::unique_ptr<BackgroundRun> run;
    bool windowFound = false;
};
