#pragma once
#include "shaders/shader_reflection.h"

#include <cstdint>
#include <string>

// Folder under which the cache and the cross-compiled GLSL dumps live; fixed on first use.
const std::string& shaderTempFolder();
// The next use chooses the folder again.
void shaderTempFolderReset();
// The folder the cache entries live in, made when missing.
std::string shaderCacheFolderPath();
// Writes a cache entry whole or not at all: other processes may read the folder at the same time.
void shaderCacheWriteFile(const std::string& path, const void* data, size_t size);
std::string shaderCacheKey(uint64_t h1, uint64_t h2, const std::string& tag);
std::string shaderCachePath(const std::string& format, const std::string& tempFolder, const std::string& key);
void shaderCacheWriteSpirv(const std::string& key, const ShaderReflection& reflection);
void shaderCacheWriteMeta(const std::string& key, const ShaderReflection& reflection);
// Loads the ".spv" file of a key into the reflection's words; false (a miss) when it is missing, empty
// or not a SPIR-V module.
bool shaderCacheLoadSpirv(const std::string& key, ShaderReflection& reflection);
bool read_final_spirv_compilation_output_meta(const std::string& key, ShaderReflection& reflection);
std::string shaderWriteCrossCompiledGlsl(const std::string& name, const std::string& text);
