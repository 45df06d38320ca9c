#pragma once
#include <string>
#include <vector>

// The command line, kept for the whole run. Argument 0 is never matched as a switch; names compare
// without regard to letter case.
void cmdArgSet(int argc, char** argv);
bool cmdArgPresent(const char* name);
int cmdArgIndex(const char* name);
std::string cmdArgValue(const char* name);
std::vector<std::string> cmdArgAllProjects();
// Leading decimal digits of a switch value; 0 when there are none.
int cmdArgInt(const char* name);
// The number of arguments, the program path included, and argument i (0 <= i < count).
int cmdArgCount();
const char* cmdArgAt(int index);
