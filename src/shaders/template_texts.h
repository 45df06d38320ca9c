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

// Custom post effect: the fragment stage around the user's block (INLINE_POSTPROCESS_BLOCK), the block a new
// component starts with, and the fixed vertex stage.
extern const char* const PostCustomFragmentTemplate;
extern const char* const PostCustomDefaultBlock;
extern const char* const PostCustomVertexTemplate;

// Custom texture generator: the program a new component starts with and the fixed vertex stage.
extern const char* const TexGenCustomDefaultProgram;
extern const char* const TexGenCustomVertexTemplate;

// Custom texture processor: the compute program a new component starts with; OUTPUT_FORMAT is the format
// of the output texture.
extern const char* const TexProcessCustomDefaultProgram;
