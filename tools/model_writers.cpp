/*
 * Builds sample models in memory, as binary or text glTF and as LightWave LWO2. GltfWriter gathers
 * JSON entries and one shared byte buffer: the accessor methods append their values through
 * addView, add returns the index of a new entry, and the buffer's size enters the JSON only when
 * glb or text exports a copy. Entries refer to each other by index, so sampleSkinnedGlb depends on
 * the order in which it adds them. On the LWO2 side, writeLwo2 fills each chunk body first, frames
 * it with its length and nests the result in one FORM; sampleLwoBox feeds it a cube.
 */
#include "tools/model_writers.h"

#include "platform/png_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using json = nlohmann::json;

namespace
{
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits four 6-bit digits; missing bytes count as zero and
// their digits become '='. The single byte 0x4D gives digits 19 and 16, hence "TQ==".
std::string base64(const std::vector<uint8_t>& bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        const uint32_t n = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kBase64[n & 63] : '=';
    }
    return out;
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// LWO data is big-endian.
void be16(std::vector<uint8_t>& out, uint32_t v)
{
    // Drops everything above 16 bits, so counts and indices passed here must be below 65536.
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void be32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void beFloat(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    be32(out, v);
}

// A NUL-ended string padded to an even length.
void evenString(std::vector<uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    // Tests the length of the whole output, so the padding fits the string only if the output was
    // even before: "uv" takes 2 + 1 + 1 bytes, "box" takes 3 + 1.
    if (out.size() % 2)
        out.push_back(0);
}

void chunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& body)
{
    out.insert(out.end(), id, id + 4);
    // The length excludes the pad byte that follows an odd body, as in other IFF files; a reader
    // has to skip it itself.
    be32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2)
        out.push_back(0);
}
} // namespace

GltfWriter::GltfWriter() { document = {{"asset", {{"version", "2.0"}, {"generator", "quorvane model writers"}}}}; }

int32_t GltfWriter::add(const char* list, json entry)
{
    document[list].push_back(std::move(entry));
    return int32_t(document[list].size()) - 1;
}

int32_t GltfWriter::addView(const void* data, size_t bytes)
{
    // Aligning the start suits 4-byte components. The padding belongs to no view: after 5 bytes
    // the next view starts at 8.
    while (binary.size() % 4)
        binary.push_back(0);
    const size_t offset = binary.size();
    binary.insert(binary.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    return add("bufferViews", {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bytes}});
}

int32_t GltfWriter::addFloats(const std::vector<float>& values, const char* type)
{
    // A type not named here counts as a 4 x 4 matrix; the division for count drops an incomplete
    // last element.
    const size_t components = std::string(type) == "SCALAR" ? 1
                              : std::string(type) == "VEC2" ? 2
                              : std::string(type) == "VEC3" ? 3
                              : std::string(type) == "VEC4" ? 4
                                                            : 16;
    json accessor = {{"bufferView", addView(values.data(), values.size() * 4)},
                     {"componentType", 5126},
                     {"count", values.size() / components},
                     {"type", type}};
    // An empty range has no smallest element to dereference. The bounds matter for animation
    // times, where glTF requires them.
    if (components == 1 && !values.empty())
    {
        accessor["min"] = {*std::min_element(values.begin(), values.end())};
        accessor["max"] = {*std::max_element(values.begin(), values.end())};
    }
    return add("accessors", accessor);
}

int32_t GltfWriter::addIndices(const std::vector<uint32_t>& indices)
{
    return add("accessors", {{"bufferView", addView(indices.data(), indices.size() * 4)},
                             {"componentType", 5125},
                             {"count", indices.size()},
                             {"type", "SCALAR"}});
}

int32_t GltfWriter::addUint16(const std::vector<uint16_t>& values, const char* type)
{
    const size_t components = std::string(type) == "VEC4" ? 4 : 1;
    return add("accessors", {{"bufferView", addView(values.data(), values.size() * 2)},
                             {"componentType", 5123},
                             {"count", values.size() / components},
                             {"type", type}});
}

std::vector<uint8_t> GltfWriter::glb() const
{
    json doc = document;
    doc["buffers"] = json::array({{{"byteLength", binary.size()}}});
    std::string text = doc.dump();
    // GLB chunks are multiples of four bytes: spaces keep the JSON valid, zeros fill the binary.
    // The chunk lengths include this padding, while byteLength above keeps the true size.
    while (text.size() % 4)
        text += ' ';
    std::vector<uint8_t> bin = binary;
    while (bin.size() % 4)
        bin.push_back(0);
    std::vector<uint8_t> out;
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    put32(out, 2);
    // A file header of 12 bytes, then 8 bytes ahead of either chunk: 100 bytes of JSON and 40 of
    // data make 168.
    put32(out, uint32_t(12 + 8 + text.size() + 8 + bin.size()));
    put32(out, uint32_t(text.size()));
    put32(out, 0x4E4F534A);
    out.insert(out.end(), text.begin(), text.end());
    put32(out, uint32_t(bin.size()));
    put32(out, 0x004E4942);
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
}

std::string GltfWriter::text(const std::string& bufferUri) const
{
    json doc = document;
    // A given URI is only recorded; the caller has to store the binary bytes there itself.
    const std::string uri = bufferUri.empty() ? "data:application/octet-stream;base64," + base64(binary) : bufferUri;
    doc["buffers"] = json::array({{{"byteLength", binary.size()}, {"uri", uri}}});
    return doc.dump(1);
}

// Needs at least two rings, as the height fraction divides by rings - 1, and three sides for the
// faces to enclose an area.
std::vector<uint8_t> sampleSkinnedGlb(int rings, int sides)
{
    // Rings from y = 0 up, one unit apart; the upper joint sits at y = 1.5.
    std::vector<float> positions, normals, colours, uvs;
    std::vector<uint16_t> joints;
    std::vector<float> weights;
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < sides; ++s)
        {
            // Quarter turns for four sides, narrower steps for more.
            const float angle = (float(s) * 1.5707963f + 0.7853982f) * (4.0f / float(sides));
            const float x = 0.4f * std::cos(angle), z = 0.4f * std::sin(angle), y = float(r);
            positions.insert(positions.end(), {x, y, z});
            normals.insert(normals.end(), {std::cos(angle), 0.0f, std::sin(angle)});
            const float t = float(r) / float(rings - 1);
            colours.insert(colours.end(), {1.0f - 0.6f * t, 0.3f + 0.5f * t, 0.2f + 0.7f * t, 1.0f});
            uvs.insert(uvs.end(), {float(s) / sides, t});
            // Rings at heights 0 and 1 follow joint 0 alone and those from 2 up joint 1 alone, so
            // the bend falls in between; the two weights add up to 1.
            const float upper = std::clamp(y - 1.0f, 0.0f, 1.0f);
            joints.insert(joints.end(), {0, 1, 0, 0});
            weights.insert(weights.end(), {1.0f - upper, upper, 0.0f, 0.0f});
        }
    std::vector<uint32_t> indices;
    for (int r = 0; r + 1 < rings; ++r)
        for (int s = 0; s < sides; ++s)
        {
            // The modulo joins the last side to the first: with four sides, s = 3 on ring 0 gives
            // a = 3, b = 0, c = 7, d = 4. Both triangles wind counter-clockwise seen from outside.
            const uint32_t a = uint32_t(r * sides + s), b = uint32_t(r * sides + (s + 1) % sides);
            const uint32_t c = a + sides, d = b + sides;
            indices.insert(indices.end(), {a, c, b, b, c, d});
        }
    // A fan closes the top, reusing the last ring's vertices; by default it is (12, 14, 13) and
    // (12, 15, 14). The bottom stays open.
    const uint32_t top = uint32_t((rings - 1) * sides);
    for (uint32_t s = 1; s + 1 < uint32_t(sides); ++s)
        indices.insert(indices.end(), {top, top + s + 1, top + s});

    GltfWriter gltf;
    // Braced initialisers are evaluated left to right, which makes the positions accessor 0, the
    // one given bounds below.
    json attributes = {{"POSITION", gltf.addFloats(positions, "VEC3")}, {"NORMAL", gltf.addFloats(normals, "VEC3")},
                       {"COLOR_0", gltf.addFloats(colours, "VEC4")},    {"TEXCOORD_0", gltf.addFloats(uvs, "VEC2")},
                       {"JOINTS_0", gltf.addUint16(joints, "VEC4")},    {"WEIGHTS_0", gltf.addFloats(weights, "VEC4")}};
    // POSITION bounds, which glTF asks for.
    gltf.document["accessors"][0]["min"] = {-0.4f, 0.0f, -0.4f};
    gltf.document["accessors"][0]["max"] = {0.4f, float(rings - 1), 0.4f};
    const int32_t indexAccessor = gltf.addIndices(indices);

    std::vector<uint8_t> pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const bool light = (x + y) % 2 == 0;
            pixels.insert(pixels.end(), {uint8_t(light ? 240 : 60), uint8_t(light ? 220 : 90), 200, 255});
        }
    std::vector<uint8_t> png;
    pngWriterEncode(pixels.data(), 8, 8, 4, png);
    gltf.add("images",
             {{"name", "checker"}, {"mimeType", "image/png"}, {"bufferView", gltf.addView(png.data(), png.size())}});
    gltf.add("materials", {{"name", "column"}});
    gltf.add("meshes", {{"name", "column"},
                        {"primitives",
                         json::array({{{"attributes", attributes}, {"indices", indexAccessor}, {"material", 0}}})}});
    // Joint 0 at the origin, joint 1 above it; the mesh node is a sibling of the skeleton.
    gltf.add("nodes", {{"name", "root"}, {"children", {1}}});
    // Nodes are numbered in the order added: root 0, upper 1, column 2. The children, joints,
    // animation target and scene lists rely on these numbers.
    gltf.add("nodes", {{"name", "upper"}, {"translation", {0.0f, 1.5f, 0.0f}}});
    gltf.add("nodes", {{"name", "column"}, {"mesh", 0}, {"skin", 0}});
    // Stored column by column; the second matrix moves down by 1.5 to cancel joint 1's offset, so
    // the rest pose leaves the vertices in place.
    const std::vector<float> inverseBind = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0,     0, 1,
                                            1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1.5f, 0, 1};
    gltf.add("skins", {{"joints", {0, 1}}, {"inverseBindMatrices", gltf.addFloats(inverseBind, "MAT4")}});
    // Ten seconds of swings about z, 50 degrees either way.
    std::vector<float> times, rotations;
    for (int k = 0; k <= 10; ++k)
    {
        // Quaternions take half the angle. Seconds 0 to 3 give 0, 50, 0 and -50 degrees; k = 1
        // stores sin 25 = 0.42 and cos 25 = 0.91. The last key, k = 10, is back at 0.
        const float half = (k % 4 == 1 ? 25.0f : k % 4 == 3 ? -25.0f : 0.0f) * 0.017453292f;
        times.push_back(float(k));
        rotations.insert(rotations.end(), {0.0f, 0.0f, std::sin(half), std::cos(half)});
    }
    const int32_t input = gltf.addFloats(times, "SCALAR");
    const int32_t output = gltf.addFloats(rotations, "VEC4");
    gltf.add("animations",
             {{"name", "swing"},
              {"samplers", json::array({{{"input", input}, {"output", output}}})},
              {"channels", json::array({{{"sampler", 0}, {"target", {{"node", 1}, {"path", "rotation"}}}}})}});
    gltf.add("scenes", {{"name", "column"}, {"nodes", {0, 2}}});
    gltf.document["scene"] = 0;
    return gltf.glb();
}

std::vector<uint8_t> writeLwo2(const std::vector<float>& points, const std::vector<std::vector<uint32_t>>& polygons,
                               const std::vector<uint16_t>& polygonSurface, const std::vector<LwoSurface>& surfaces,
                               uint32_t perPolygonUvs)
{
    std::vector<uint8_t> body = {'L', 'W', 'O', '2'};
    std::vector<uint8_t> tags;
    // The order of these names gives the numbers that polygonSurface refers to.
    for (const LwoSurface& surface : surfaces)
        evenString(tags, surface.name);
    chunk(body, "TAGS", tags);
    std::vector<uint8_t> layer;
    be16(layer, 0);
    be16(layer, 0);
    for (int i = 0; i < 3; ++i)
        beFloat(layer, 0.0f);
    evenString(layer, "");
    chunk(body, "LAYR", layer);
    std::vector<uint8_t> pnts;
    for (float p : points)
        beFloat(pnts, p);
    chunk(body, "PNTS", pnts);
    std::vector<uint8_t> pols = {'F', 'A', 'C', 'E'};
    for (const auto& polygon : polygons)
    {
        be16(pols, uint32_t(polygon.size()));
        for (uint32_t index : polygon)
            be16(pols, index);
    }
    chunk(body, "POLS", pols);
    std::vector<uint8_t> ptag = {'S', 'U', 'R', 'F'};
    for (size_t i = 0; i < polygonSurface.size(); ++i)
    {
        be16(ptag, uint32_t(i));
        be16(ptag, polygonSurface[i]);
    }
    chunk(body, "PTAG", ptag);
    // Guards the modulo by the polygon count; each polygon must also have at least one corner.
    if (perPolygonUvs > 0 && !polygons.empty())
    {
        std::vector<uint8_t> vmad = {'T', 'X', 'U', 'V'};
        be16(vmad, 2);
        evenString(vmad, "uv");
        // Corner after corner, polygon after polygon, each entry with a coordinate of its own.
        for (uint32_t i = 0; i < perPolygonUvs; ++i)
        {
            // With the box's six quads, entry 7 falls on polygon 1, corner 7 / 6 = 1, which is
            // point 5. From entry 24 on the same corners come round again with new coordinates.
            const uint32_t polygon = i % uint32_t(polygons.size());
            const std::vector<uint32_t>& corners = polygons[polygon];
            be16(vmad, corners[(i / uint32_t(polygons.size())) % corners.size()]);
            be16(vmad, polygon);
            beFloat(vmad, float(i) / float(perPolygonUvs));
            beFloat(vmad, float(i % 97) / 97.0f);
        }
        chunk(body, "VMAD", vmad);
    }
    for (const LwoSurface& surface : surfaces)
    {
        std::vector<uint8_t> surf;
        evenString(surf, surface.name);
        evenString(surf, "");
        if (surface.hasColour)
        {
            surf.insert(surf.end(), {'C', 'O', 'L', 'R'});
            // Sub-chunk sizes take two bytes rather than four; 14 covers three floats and the
            // envelope number, 0 for none.
            be16(surf, 14);
            for (float c : surface.colour)
                beFloat(surf, c);
            be16(surf, 0);
        }
        if (surface.doubleSided)
        {
            surf.insert(surf.end(), {'S', 'I', 'D', 'E'});
            be16(surf, 2);
            be16(surf, 3); // front and back
        }
        chunk(body, "SURF", surf);
    }
    std::vector<uint8_t> file;
    chunk(file, "FORM", body);
    return file;
}

std::vector<uint8_t> sampleLwoBox(const LwoSurface& surface, uint32_t perPolygonUvs)
{
    // Bits 0, 1 and 2 of a corner's number pick the sign of x, y and z: corner 5 is (0.5, -0.5,
    // 0.5).
    std::vector<float> points;
    for (int i = 0; i < 8; ++i)
        points.insert(points.end(), {i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f});
    // Clockwise seen from outside, as LightWave lists them.
    const std::vector<std::vector<uint32_t>> quads = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                      {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    return writeLwo2(points, quads, std::vector<uint16_t>(quads.size(), 0), {surface}, perPolygonUvs);
}
