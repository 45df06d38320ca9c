#pragma once
#include "app/startup.h"

#include <string>

class EngineComponent;
struct Scene;

// Makes the default scene's scene player for a project without a graph; installed by the scene nodes.
using ScenePlayerFactory = EngineComponent* (*)(const std::string& name, Scene* scene);
void projectLoadingSetScenePlayerFactory(ScenePlayerFactory factory);

// Loads every project of the list: resources, gradients, graph (or the default scene) and timeline.
RenderSize* ProjectLoading(int32_t width, int32_t height);
// The save callback that writes the current project's timeline.
void saveSequencerCallback();
