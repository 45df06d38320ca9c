#pragma once
#include "engine/api/grd_compute.h"

#include <string>
#include <unordered_map>

// Buffers to bind, by the names the shaders declare.
using BufferBindings = std::unordered_map<std::string, BufferRange>;

// CPU data that a binding copies into the frame's uniform ring.
BufferRange bufferRangeFromData(const void* data, uint32_t size);

// Each binding call does nothing on an inactive context; names the program does not reference are skipped.
// The first call after a begin, dispatch or draw allocates fresh descriptor sets.
void BindBuffers(RenderContext& context, const BufferBindings& bindings);

void AllocateDescriptorSets(RenderContext& context);
// Gives every declared descriptor element that nothing was bound to a stand-in, so that no element a
// dispatch or draw can read is unwritten.
void CompleteDescriptorSets(RenderContext& context);
// True when every name the program requires is bound; otherwise the report of the missing names.
bool CheckBoundResources(RenderContext& context);
void dump_missing_resources(const RenderContext& context);
