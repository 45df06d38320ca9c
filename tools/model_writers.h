#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Small writers of the model formats the importers read: the sample production's models and the test
// fixtures are made with them.

// A glTF document under construction: JSON plus one binary buffer.
class GltfWriter
{
  public:
    GltfWriter();
    // A buffer view of the bytes (4-byte aligned); its index.
    int32_t addView(const void* data, size_t bytes);
    // An accessor over a new view of the values; componentType and type as glTF names them (5126, "VEC3").
    // Scalar float accessors get their min and max.
    int32_t addFloats(const std::vector<float>& values, const char* type);
    int32_t addIndices(const std::vector<uint32_t>& indices);
    int32_t addUint16(const std::vector<uint16_t>& values, const char* type);
    // Appends an entry to a top-level list; its index.
    int32_t add(const char* list, nlohmann::json entry);

    nlohmann::json document;
    std::vector<uint8_t> binary;

    // The binary container, or the text form with the buffer as a data URI (or as the named external file).
    std::vector<uint8_t> glb() const;
    std::string text(const std::string& bufferUri = std::string()) const;
};

// A column of four rings (of four vertices, one unit apart) on two joints that bends between heights 1 and 2,
// vertex colours, texture coordinates, one embedded 8x8 PNG, and a ten-second animation that swings the upper
// joint. Benchmarks ask for taller and rounder columns.
std::vector<uint8_t> sampleSkinnedGlb(int rings = 4, int sides = 4);

// LightWave objects: points, triangles or quads of point indices, and one surface (name, optional colour) per
// polygon; optionally a per-polygon texture map (VMAD) of that many entries, which the importer reads in time
// growing with the square of their number.
struct LwoSurface
{
    std::string name;
    bool hasColour = false;
    float colour[3] = {0, 0, 0};
    bool doubleSided = false;
};
std::vector<uint8_t> writeLwo2(const std::vector<float>& points, const std::vector<std::vector<uint32_t>>& polygons,
                               const std::vector<uint16_t>& polygonSurface, const std::vector<LwoSurface>& surfaces,
                               uint32_t perPolygonUvs = 0);
// A closed unit box centred on the origin, one surface.
std::vector<uint8_t> sampleLwoBox(const LwoSurface& surface, uint32_t perPolygonUvs = 0);
