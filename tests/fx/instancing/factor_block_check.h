#pragma once
#include "fx/instancing/modifier_factors.h"

#include <string>

// What packing a node's parameter block left wrong, as "faults: ... | unwritten: ...": the writes that found no
// member of their shape, and the members other than the padding ("_...") that nothing wrote. Empty when none.
inline std::string factorBlockMismatch(modifierfactorfx& node, const Matrix& effective, Camera* camera)
{
    const GpuBlock block = node.packParams(effective, camera);
    std::string faults, unwritten;
    for (const std::string& name : block.faults())
        faults += " " + name;
    for (const std::string& name : block.unwritten())
        if (!name.starts_with("_"))
            unwritten += " " + name;
    return faults.empty() && unwritten.empty() ? "" : "faults:" + faults + " | unwritten:" + unwritten;
}
