/*
 * Keeps one copied set of image handles and hands out null until it is set.
 */
#include "renderer/raytrace_targets.h"

namespace
{
RaytraceTargets targets;
bool made = false;
} // namespace

const RaytraceTargets* raytraceTargets() { return made ? &targets : nullptr; }

void raytraceSetTargets(const RaytraceTargets& value)
{
    targets = value;
    made = true;
}
