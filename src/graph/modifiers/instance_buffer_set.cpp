/*
 * Publishes one instance set's buffers in a binding table, the parameters with the range they
 * already carry, the others as whole-buffer ranges whose size is 0 when the buffer is null.
 */
#include "graph/modifiers/instance_buffer_set.h"

namespace
{
BufferRange whole(GpuBufferHandle* buffer) { return {buffer, buffer ? uint32_t(buffer->size) : 0u, 0}; }
} // namespace

void InstanceBufferSet::Bind(BufferBindings& bindings, const std::string& prefix) const
{
    bindings[prefix + "InstanceParamsBuffer"] = params;
    bindings[prefix + "InstanceTransformBuffer"] = whole(transforms);
    bindings[prefix + "InstanceColorBuffer"] = whole(colors);
    bindings[prefix + "InstanceHashBuffer"] = whole(hashes);
    bindings[prefix + "InstanceFlipbookCardBuffer"] = whole(flipbookCards);
}
