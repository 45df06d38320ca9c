#pragma once

// Installs the scene layer's hooks into the renderer; called once at start-up.
void fxSceneInstallHooks();
