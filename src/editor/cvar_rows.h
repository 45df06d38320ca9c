#pragma once
#include "core/math.h"

#include "graph/graph_evaluation.h"
#include <cstdint>
#include <optional>

class CvarTreeNode;
class EngineComponent;
struct Cvar;

// How a branch's header is drawn in place of its stored colour and open flag.
struct CvarTreeLook
{
    vec4 hue;
    bool open; // at first; the user's folding is the UI's own state
};
// Draws the branch as collapsible headers with one row per shown cvar; edited cvars are reported to the
// branch's change listener. Returns the last cvar of the subtree changed this frame, or null. Folding and unfolding
// are drawn, never stored in the branches: looking changes nothing saved.
Cvar* uiDrawCvarTreeNode(CvarTreeNode* node, std::optional<CvarTreeLook> look = std::nullopt);
// One cvar's row: expose toggle, "K" keyframe button and the widget of its type. True when the value changed.
bool ui_handle_cvar_tree_node_cvar(CvarTreeNode* node, Cvar* cvar);
// base with the hue of hue; base unchanged when hue is grey.
vec4 uiTintColourByHue(vec4 base, vec4 hue);
// The first change listener from node up through its parents.
inline EngineComponent* CvarTreeFindChangeListener(CvarTreeNode* node) { return findCvarNodeOwner(node); }

// The colour of a cvar's "K" button at a timeline frame: white without keys, orange with a key at the frame,
// green with keys elsewhere only.
vec4 uiCvarKeyColour(const Cvar* cvar, int32_t frame);
// The option an Enum cvar shows: its value truncated and clamped to the labels; 0 for NaN.
int32_t uiCvarEnumIndex(const Cvar* cvar);

// What "-> Editor" does: opens the Text cvar in the Shader Editor unless it is already open there.
void uiOpenInShaderEditor(CvarTreeNode* node, Cvar* cvar);
