#pragma once

// Registers the particle container, the emitters and the particle renderers.
void fxParticlesRegisterComponents();
