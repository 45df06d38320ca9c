#pragma once

// Registers the particle container, the emitters, the particle modifiers and the particle renderers.
void fxParticlesRegisterComponents();
