#pragma once
#include "graph/render_item.h"

#include <vector>

class EngineComponent;

// The render items a scene player draws. With one scene player in the layer it draws them all. With several, a
// player draws the items of the components linked to it (upstream of its inputs, never through another player) and
// of the scene-hierarchy trees those belong to; items that no player is linked to are drawn by every player, as each
// would draw them alone. `players` are the layer's scene players.
std::vector<RenderItem*> sceneItemsOf(const EngineComponent* player, const std::vector<EngineComponent*>& players,
                                      RenderList& list);
