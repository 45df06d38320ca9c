#pragma once
#include <sstream>
#include <string>

// The error lines of a log (red on the console, "ERROR " in the file), apart from the one the program writes in red by
// design before each prewarm frame, and the count of graph loads: each ends with a plain "would assign ID = " line (the
// same text in red flags a pin bound to another component's output, an error).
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
        const bool red = line.starts_with("\033[31m") || line.starts_with("ERROR ");
        if (!red && line.find("\"would assign ID = ") != std::string::npos)
            ++errors.graphLoads;
        else if (red && line.find("\"Prewarming fx.... ") == std::string::npos)
            errors.unexpected += line + "\n";
    }
    return errors;
}
