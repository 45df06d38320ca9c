#pragma once
#include <sstream>
#include <string>

// The error-coloured lines of a log, apart from the two the program writes in red by design: the line that ends
// every graph load ("would assign ID = ", counted; a second one per load flags a pin bound to another
// component's output) and the one before each prewarm frame.
struct LogErrors
{
    std::string unexpected;
    size_t graphLoads = 0;
};

inline LogErrors logErrors(const std::string& log)
{
    LogErrors errors;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        if (!line.starts_with("\033[31m") || line.find("\"Prewarming fx.... ") != std::string::npos)
            continue;
        if (line.find("\"would assign ID = ") != std::string::npos)
            ++errors.graphLoads;
        else
            errors.unexpected += line + "\n";
    }
    return errors;
}
