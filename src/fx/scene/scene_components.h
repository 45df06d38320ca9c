#pragma once

// Hands the factories of the scene and render nodes to the component registry; called once at start-up.
void fxSceneRegisterComponents();
