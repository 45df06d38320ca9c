#pragma once
// Binding names shared by the effect components and their programs.
extern const char* const ProcessInstanceModifiersParamsBuffer;
extern const char* const InstancingGeneratorParamsBuffer;
extern const char* const InstancingTraceBouncesParamsBuffer;
extern const char* const TexGenCustomParamsBuffer;
extern const char* const CustomPostprocessParamsBuffer;

// The default material override text: six hooks, each disabled until the user turns its "#if 0" on.
extern const char* const MaterialOverrideTemplate;
// The voxelizer's override: every surface white.
extern const char* const VoxelizerAlbedoOverride;
