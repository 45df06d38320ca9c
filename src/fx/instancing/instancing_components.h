#pragma once

// Hands the factories of the instancing generators to the component registry; called once at start-up.
void fxInstancingRegisterComponents();
