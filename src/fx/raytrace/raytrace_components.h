#pragma once

// Registers the ray-tracing component types with the registry.
void fxRaytraceRegisterComponents();
