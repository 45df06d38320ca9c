#pragma once
#include "graph/gpu_block.h"

#include <string>
#include <vector>

inline std::string joinedNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += name + " ";
    return text;
}

// What packing a block into the layout its shader declares left wrong: the writes that found no fitting member,
// and the members nothing wrote, apart from reserved words and the padding of blocks whose text users keep in
// their own shaders.
struct PackOutcome
{
    std::string faults;
    std::string unwritten;
};
inline PackOutcome packOutcome(const GpuBlock& block)
{
    std::vector<std::string> unwritten = block.unwritten();
    std::erase_if(unwritten, [](const std::string& name)
                  { return name.find("reserved") != std::string::npos || name.find("_pad") != std::string::npos; });
    return {joinedNames(block.faults()), joinedNames(unwritten)};
}
