#pragma once
#include "graph/component_registry.h"

#include <cstdint>
#include <string>
#include <vector>

class EngineComponent;
struct InputPin;
struct Matrix;
struct Resource;

// Walks over the current project's component list, in list order. A component is linked to an output when one
// of its input pins lists the output's id.

// ComponentType::Any matches every type; each component appears once.
std::vector<EngineComponent*> findComponentsConnectedTo(ComponentType type, int32_t outputPinId);
// Appends the components of the given types downstream of the output, once per matching connection; the
// walk goes on through components of other types, each walked once, and names a loop of links it meets. True when
// the result is not empty.
bool collectDownstreamOfTypes(const std::vector<ComponentType>& types, int32_t outputPinId,
                              std::vector<EngineComponent*>& result);
// World matrices of the renderer components downstream of the output that have a scene transform this frame.
std::vector<Matrix> collectDownstreamRendererItems(int32_t outputPinId);
// The component named by the entity record on the output linked first to the input; null when nothing is linked
// or the linked output carries anything else.
EngineComponent* linkedEntity(const InputPin& input);
// Whether a component linked to the output takes instance modifiers on one of its inputs.
bool hasInstanceModifierConsumer(int32_t outputPinId);

// The renderer's scene hierarchy answers which components have a world transform in the current frame.
using WorldMatrixLookup = const Matrix* (*)(const EngineComponent* component);
void graphSetWorldMatrixLookup(WorldMatrixLookup lookup);

// The shared body of Invalidate and Refresh: linking and unlinking reach OnInputChanged.
void ForwardToOnInputChanged(EngineComponent* component, int32_t inputPinId);
// Re-keys a published resource after its component was renamed. Refused, with a warning, when another
// component's output already holds the name; nothing happens when the record is not registered.
bool RenameOutputResource(Resource* resource, const std::string& name);
