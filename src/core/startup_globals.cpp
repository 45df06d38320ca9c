#include "core/startup_globals.h"

#include <bit>
#include <cstdlib>
#include <ctime>

const VertexAttributeDesc vertexAttributeDescs[kVertexAttributeCount] = {
    {0, 0, 3, "VTXCoords"}, {1, 0, 3, "VTXNormals"},      {2, 0, 3, "VTXAlbedo"},  {3, 0, 2, "VTXUV0"},
    {4, 0, 2, "VTXUV1"},    {5, 2, 8, "VTXBonesWeights"}, {6, 1, 1, "VTXCustom0"}, {7, 1, 1, "VTXCustom1"},
};

const BoundingBox emptyBox = {{0, 0, 0}, {0, 0, 0}};
const BoundingBox unitBox = {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
const BoundingBox signedUnitBox = {{-1, -1, -1}, {1, 1, 1}};

std::atomic<uint64_t> nextUuid{uint64_t(time(nullptr)) << 10};

const char* const shaderCacheFolder = "shaders_cache";
const char* const shaderTmpGlslFolder = "shaders_tmp_glsl";
const char* const applySkinningParamsBufferName = "ApplySkinningParamsBuffer";
const char* const instanceParamsBufferName = "InstanceParamsBuffer";

MaterialParamTable materialParamTable = []
{
    MaterialParamTable table{};
    for (auto& record : table)
    {
        for (int i = 1; i <= 5; ++i)
            record[i] = std::bit_cast<uint32_t>(1.0f);
        record[16] = 0x10000;
        record[18] = 0x101;
        record[19] = 0x1010100;
    }
    return table;
}();

// Untouched pages cost no memory until the renderer writes them.
uint8_t* const ribbonScratch = static_cast<uint8_t*>(malloc(kRibbonScratchBytes));
