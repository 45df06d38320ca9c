/*
 * Looks switches up by scanning the stored arguments afresh on each call; until cmdArgSet has run
 * the count is 0 and no switch is found.
 */
#include "app/cmdline.h"

#include <cctype>
#include <strings.h>

namespace
{
int cmdArgc = 0;
// Borrowed, not copied: the array given to cmdArgSet must outlive every lookup.
char** cmdArgv = nullptr;
} // namespace

void cmdArgSet(int argc, char** argv)
{
    cmdArgc = argc;
    cmdArgv = argv;
}

bool cmdArgPresent(const char* name)
{
    for (int i = 1; i < cmdArgc; ++i)
        if (strcasecmp(cmdArgv[i], name) == 0)
            return true;
    return false;
}

int cmdArgIndex(const char* name)
{
    // Stops one short of the end: a switch given last has no value and yields 0, an index no value
    // can have.
    for (int i = 1; i < cmdArgc - 1; ++i)
        if (strcasecmp(cmdArgv[i], name) == 0)
            return i + 1;
    return 0;
}

std::string cmdArgValue(const char* name)
{
    const int index = cmdArgIndex(name);
    return index ? cmdArgv[index] : "";
}

std::vector<std::string> cmdArgAllProjects()
{
    std::vector<std::string> names;
    for (int i = 1; i < cmdArgc - 1; ++i)
    {
        if (strcasecmp(cmdArgv[i], "-project") == 0)
        {
            names.emplace_back(cmdArgv[i + 1]);
            ++i; // the value is never taken as a switch
        }
    }
    return names;
}

int cmdArgCount() { return cmdArgc; }

const char* cmdArgAt(int index) { return cmdArgv[index]; }

int cmdArgInt(const char* name)
{
    const std::string text = cmdArgValue(name);
    long long value = 0;
    for (char c : text)
    {
        // A sign or letter ends the number: "12x" gives 12, "-5" gives 0.
        if (!isdigit(static_cast<unsigned char>(c)))
            break;
        value = value * 10 + (c - '0');
        if (value > 1000000000)
            break; // far outside every accepted range
    }
    return int(value);
}
