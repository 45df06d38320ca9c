#pragma once
#include "core/math.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace tinygltf
{
class Model;
}
struct ObjectListResource;

// One node of an imported glTF file. `local` is the node's transform; the skinning pass turns it into the
// world (and then skinning) matrix and resets it from `rest` before every evaluation.
constexpr Matrix kGltfIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

struct GltfSkin;
struct GltfNode
{
    std::string name;
    std::vector<GltfNode*> children;
    GltfNode* parent = nullptr;
    vec3 scale = {1, 1, 1};
    vec3 translation = {0, 0, 0};
    Matrix rotation = kGltfIdentity;
    Matrix local = kGltfIdentity;
    Matrix rest = kGltfIdentity;
    ObjectListResource* meshResource = nullptr;
    GltfSkin* skin = nullptr;
};

struct GltfSkin
{
    std::string name;
    std::vector<Matrix> inverseBindMatrices; // row-major, one per joint
    std::vector<GltfNode*> joints;
};

struct GltfChannel
{
    GltfNode* node = nullptr;
    std::vector<float> times;
    std::vector<float> values;
    int32_t components = 0;
    int32_t interpolation = 0; // 0 linear, 1 step, 2 cubic spline
    int32_t path = 0;          // 0 translation, 1 rotation, 2 scale
};

struct GltfAnimation
{
    std::string name;
    std::unordered_set<GltfNode*> targetNodes;
    std::vector<GltfChannel> channels;
    float duration = 0.0f;
};

// What a file's skinned objects point to; it owns its nodes, skins and animations. The object lists of the
// file's meshes hold it (ObjectListResource::importedScene).
struct GltfScene
{
    GltfScene() = default;
    GltfScene(const GltfScene&) = delete;
    GltfScene& operator=(const GltfScene&) = delete;
    ~GltfScene();

    std::vector<GltfNode*> roots;
    std::vector<GltfNode*> nodes;
    std::vector<GltfAnimation*> animations;
    std::vector<GltfSkin*> skins;
    std::vector<Matrix> jointPalette; // world matrices of the first skin's joints, written by the skinning pass
};

struct AnimationKeys
{
    float factor = 0.0f;
    float time0 = 0.0f;
    float time1 = 0.0f;
    int32_t offset0 = 0;
    int32_t offset1 = 0;
};

// Keyed by node, skin and animation index of the file.
std::map<int32_t, GltfNode*> gltfLoadNodes(const tinygltf::Model& data);
// A joint whose inverse bind matrix reads as all zeros (its accessor holds no data) takes the identity, with one
// line naming the file `path`, the skin and the first such joint's node: a zero matrix would collapse its vertices.
std::map<int32_t, GltfSkin*> cgltf_load_skin(const std::string& path, const tinygltf::Model& data,
                                             const std::map<int32_t, GltfNode*>& nodes);
std::vector<GltfAnimation*> gltfLoadAnimations(const tinygltf::Model& data, const std::map<int32_t, GltfNode*>& nodes);

// Row-major from glTF's column-major 16 floats.
Matrix gltfMatrixFromColumns(const float columns[16]);
// T x R x S.
Matrix gltfComposeTransform(const vec3& translation, const Matrix& rotation, const vec3& scale);

AnimationKeys& animationFindKeys(AnimationKeys& out, const GltfChannel& channel, float t, int32_t keyStride);
// Poses the animation's target nodes at x hundredths of a second (wrapping every ten durations).
void animationEvaluate(GltfAnimation* animation, float x);
void hermiteInterpolateVec3(float* out, float t, const float* p0, const float* m0, const float* p1, const float* m1);
void hermiteInterpolateQuat(float* out, float t, const float* p0, const float* m0, const float* p1, const float* m1);
