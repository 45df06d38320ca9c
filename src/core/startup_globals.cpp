/*
 * Defines shared start-up values; the shift leaves 1024 uuids per second.
 */
#include "core/startup_globals.h"

#include <ctime>

std::atomic<uint64_t> nextUuid{uint64_t(time(nullptr)) << 10};

const char* const shaderCacheFolder = "shaders_cache";
const char* const shaderTmpGlslFolder = "shaders_tmp_glsl";
