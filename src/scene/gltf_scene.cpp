/*
 * Turns the nodes, skins and animations of a parsed glTF model into linked records, and poses the
 * nodes for a given time. Nodes have to be built first: skins and animation channels look theirs
 * up by glTF index in the returned map and keep plain pointers to them. Evaluation finds the keys
 * around the time, interpolates each channel into its node's translation, rotation or scale, and
 * then recomposes the local matrices. Matrices keep their translation at elements 3, 7 and 11, the
 * transpose of glTF's column order. The scene's destructor deletes all three kinds of record, so
 * the pointers between them own nothing.
 */
#include "scene/gltf_scene.h"

#include "core/log.h"
#include "platform/gltf_reader.h"

#include <algorithm>
#include <cmath>

namespace
{
// The result may point into name's own storage, so it is valid only while that string lives
// unchanged; passing a temporary and keeping the pointer would leave it dangling.
const char* nameOr(const std::string& name, const char* fallback) { return name.empty() ? fallback : name.c_str(); }

Matrix identity()
{
    Matrix m;
    mat4Identity(&m);
    return m;
}

// A zero quaternion is left as it is, since dividing by its length would fill it with NaN.
void normalize4(float* q)
{
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (length > 0.0f)
        for (int i = 0; i < 4; ++i)
            q[i] /= length;
}

// Cubic Hermite blend per component, with the tangents already scaled to the key interval. At t =
// 0 the weights reduce to p0 and at t = 1 to p1; at t = 0.5 they are 0.5, 0.125, 0.5 and -0.125.
void hermite(float* out, int32_t n, float t, const float* p0, const float* m0, const float* p1, const float* m1)
{
    const float t2 = t * t, t3 = t2 * t;
    const float h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = 3 * t2 - 2 * t3, h11 = t3 - t2;
    for (int32_t i = 0; i < n; ++i)
        out[i] = h00 * p0[i] + h10 * m0[i] + h01 * p1[i] + h11 * m1[i];
}

// The value of a channel at its keys, by its interpolation; n floats.
void sampleChannel(const GltfChannel& channel, float t, float* out)
{
    const int32_t n = channel.components;
    const bool cubic = channel.interpolation == 2;
    AnimationKeys keys;
    // The stride counts values per key, so that the offsets land on the start of a key's triple
    // for cubic channels and on its single value otherwise.
    animationFindKeys(keys, channel, t, cubic ? 3 : 1);
    const float* a = channel.values.data() + keys.offset0;
    const float* b = channel.values.data() + keys.offset1;
    if (cubic)
    {
        // A key holds in-tangent, value and out-tangent.
        const float dt = keys.time1 - keys.time0;
        // Four floats are enough because gltfLoadAnimations admits only channels of three or four
        // components.
        float m0[4], m1[4];
        for (int32_t i = 0; i < n; ++i)
        {
            // The segment leaves the first key by its out-tangent and enters the second by its
            // in-tangent. Both are stored per unit of time, hence the factor dt. When the time is
            // clamped to one key, dt and the factor are 0 and the result is that key's value.
            m0[i] = dt * a[2 * n + i];
            m1[i] = dt * b[i];
        }
        (n == 4 ? hermiteInterpolateQuat : hermiteInterpolateVec3)(out, keys.factor, a + n, m0, b + n, m1);
    }
    else if (channel.interpolation == 1 || keys.offset0 == keys.offset1)
        std::copy(a, a + n, out);
    else if (channel.path == 1)
    {
        // Rotations are interpolated along the arc instead of per component, with the components
        // in glTF's x, y, z, w order.
        const quat qa = {a[0], a[1], a[2], a[3]}, qb = {b[0], b[1], b[2], b[3]};
        quat q;
        quatSlerp(keys.factor, &qa, &qb, &q);
        out[0] = q.x, out[1] = q.y, out[2] = q.z, out[3] = q.w;
    }
    else
        for (int32_t i = 0; i < n; ++i)
            out[i] = a[i] * (1.0f - keys.factor) + b[i] * keys.factor;
}
} // namespace

// Transposes glTF's column-major order: the translation, elements 12 to 14 of the input, ends up
// at 3, 7 and 11.
Matrix gltfMatrixFromColumns(const float columns[16])
{
    Matrix m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[4 * r + c] = columns[4 * c + r];
    return m;
}

// Builds translation * rotation * scale, so scale acts first. Each scale factor multiplies a
// column of the rotation: a scale of (2, 1, 1) doubles elements 0, 4 and 8. The last row and
// column are overwritten, so only the upper 3x3 part of rotation matters.
Matrix gltfComposeTransform(const vec3& translation, const Matrix& rotation, const vec3& scale)
{
    Matrix m = rotation;
    const float s[3] = {scale.x, scale.y, scale.z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[4 * r + c] *= s[c];
    m.m[3] = translation.x;
    m.m[7] = translation.y;
    m.m[11] = translation.z;
    m.m[12] = m.m[13] = m.m[14] = 0.0f;
    m.m[15] = 1.0f;
    return m;
}

// The map holds an entry for every node index of the model. The nodes are allocated here and the
// caller takes them over.
std::map<int32_t, GltfNode*> gltfLoadNodes(const tinygltf::Model& data)
{
    std::map<int32_t, GltfNode*> nodes;
    for (size_t i = 0; i < data.nodes.size(); ++i)
    {
        const tinygltf::Node& source = data.nodes[i];
        auto* node = new GltfNode();
        node->name = nameOr(source.name, "<unnamed>");
        if (source.scale.size() == 3)
            node->scale = {float(source.scale[0]), float(source.scale[1]), float(source.scale[2])};
        if (source.translation.size() == 3)
            node->translation = {float(source.translation[0]), float(source.translation[1]),
                                 float(source.translation[2])};
        node->rotation = identity();
        if (source.matrix.size() == 16)
        {
            float columns[16];
            std::copy(source.matrix.begin(), source.matrix.end(), columns);
            // A matrix is taken over whole and is not split into translation, rotation and scale;
            // rotation stays the identity.
            node->local = gltfMatrixFromColumns(columns);
        }
        else
        {
            if (source.rotation.size() == 4)
            {
                const quat q = {float(source.rotation[0]), float(source.rotation[1]), float(source.rotation[2]),
                                float(source.rotation[3])};
                quatToMat4(&q, &node->rotation);
            }
            node->local = gltfComposeTransform(node->translation, node->rotation, node->scale);
        }
        // Keeps the pose as loaded, because animationEvaluate overwrites local.
        node->rest = node->local;
        nodes[int32_t(i)] = node;
    }
    // Linking needs a second pass, since a node may name children with a higher index than its
    // own, which do not exist yet during the first.
    for (size_t i = 0; i < data.nodes.size(); ++i)
        for (int32_t child : data.nodes[i].children)
            if (auto found = nodes.find(child); found != nodes.end())
            {
                found->second->parent = nodes[int32_t(i)];
                nodes[int32_t(i)]->children.push_back(found->second);
            }
    return nodes;
}

std::map<int32_t, GltfSkin*> cgltf_load_skin(const std::string& path, const tinygltf::Model& data,
                                             const std::map<int32_t, GltfNode*>& nodes)
{
    std::map<int32_t, GltfSkin*> skins;
    for (size_t s = 0; s < data.skins.size(); ++s)
    {
        const tinygltf::Skin& source = data.skins[s];
        auto* skin = new GltfSkin();
        skin->name = nameOr(source.name, " <unnamned>");
        // One slot per joint in file order, even for a joint whose node is not found (null),
        // because the vertices' joint numbers index this list.
        skin->joints.resize(source.joints.size(), nullptr);
        skin->inverseBindMatrices.resize(source.joints.size(), identity());
        // Read whole, in one pass over any sparse storage; joints past the accessor keep the identity.
        std::vector<float> columns;
        if (source.inverseBindMatrices >= 0)
        {
            // Filling with identity first gives joints past the end of a short accessor a usable
            // matrix. The identity is its own transpose, so it can stand among glTF's column-major
            // data.
            const Matrix one = identity();
            for (size_t j = 0; j < source.joints.size(); ++j)
                columns.insert(columns.end(), one.m, one.m + 16);
            gltfAccessorUnpackFloats(data, data.accessors[size_t(source.inverseBindMatrices)], columns.data(),
                                     columns.size());
        }
        LOG_INFO("cgltf_load_skin", __LINE__, "<%s> skin %zu \"%s\": %zu joints", path.c_str(), s,
                 source.name.empty() ? "<unnamed>" : source.name.c_str(), source.joints.size());
        size_t zeros = 0, firstZero = 0;
        for (size_t j = 0; j < source.joints.size(); ++j)
        {
            const auto joint = nodes.find(source.joints[j]);
            skin->joints[j] = joint != nodes.end() ? joint->second : nullptr;
            // Empty when the skin names no accessor; the identity set by the resize above then
            // stays.
            if (columns.empty())
                continue;
            const float* matrix = &columns[16 * j];
            if (std::any_of(matrix, matrix + 16, [](float v) { return v != 0.0f; }))
                skin->inverseBindMatrices[j] = gltfMatrixFromColumns(matrix);
            else if (zeros++ == 0)
                firstZero = j;
        }
        // One line per skin instead of one per joint. A count above zero also guarantees that
        // firstZero is a valid joint index.
        if (zeros > 0)
            LOG_WARN("cgltf_load_skin", __LINE__,
                     "<%s> skin %d: %zu of its inverse bind matrices (the first for joint node %d \"%s\") read as all "
                     "zeros, as from an accessor without a buffer view; they are taken as identity",
                     path.c_str(), int(s), zeros, source.joints[firstZero],
                     skin->joints[firstZero] ? skin->joints[firstZero]->name.c_str() : "<unnamed>");
        skins[int32_t(s)] = skin;
    }
    return skins;
}

// Each animation of the file yields an entry, even when none of its channels can be used, so
// positions in the list match the file's animation indices.
std::vector<GltfAnimation*> gltfLoadAnimations(const tinygltf::Model& data, const std::map<int32_t, GltfNode*>& nodes)
{
    std::vector<GltfAnimation*> animations;
    for (const tinygltf::Animation& source : data.animations)
    {
        auto* animation = new GltfAnimation();
        animation->name = nameOr(source.name, "<unnamed>");
        for (const tinygltf::AnimationChannel& input : source.channels)
        {
            GltfChannel channel;
            const std::string& path = input.target_path;
            // Morph weights have no transform to drive.
            if (path != "translation" && path != "rotation" && path != "scale")
                continue;
            // These codes steer sampleChannel and animationEvaluate: 0 is translation, 1 rotation,
            // 2 scale. The interpolation below is likewise 0 for linear, which is also the
            // fallback for other names, 1 for step and 2 for cubic.
            channel.path = path == "translation" ? 0 : path == "rotation" ? 1 : 2;
            const tinygltf::AnimationSampler& sampler = source.samplers[size_t(input.sampler)];
            channel.interpolation = sampler.interpolation == "STEP"          ? 1
                                    : sampler.interpolation == "CUBICSPLINE" ? 2
                                                                             : 0;
            const auto node = nodes.find(input.target_node);
            // A channel without a known target is dropped here, so evaluation can use channel.node
            // without a null check.
            if (node == nodes.end())
                continue;
            channel.node = node->second;
            const tinygltf::Accessor& times = data.accessors[size_t(sampler.input)];
            const tinygltf::Accessor& values = data.accessors[size_t(sampler.output)];
            channel.components = gltfComponentCount(values.type);
            // A cubic key stores three values, so 5 keys need at least 15 elements in the output
            // accessor.
            const size_t keyStride = channel.interpolation == 2 ? 3 : 1;
            // Keys without values, or values of the wrong width, would be read past their end.
            if (times.count == 0 || channel.components != (channel.path == 1 ? 4 : 3) ||
                values.count < times.count * keyStride)
                continue;
            channel.times.resize(times.count);
            gltfAccessorUnpackFloats(data, times, channel.times.data(), times.count);
            channel.values.resize(values.count * size_t(channel.components));
            gltfAccessorUnpackFloats(data, values, channel.values.data(), channel.values.size());
            // The duration is the latest end among the accepted channels: ends at 1.5 and 2 give
            // 2. A declared maximum that is infinite or NaN is ignored, as it would spoil the wrap
            // in animationEvaluate.
            const float last = times.maxValues.empty() ? channel.times.back() : float(times.maxValues[0]);
            if (std::isfinite(last))
                animation->duration = std::max(animation->duration, last);
            animation->targetNodes.insert(channel.node);
            animation->channels.push_back(std::move(channel));
        }
        animations.push_back(animation);
    }
    return animations;
}

// Binary search, so the key times must ascend. For times 0, 1, 3 and t = 2 it picks keys 1 and 2
// with factor 0.5; with three components the offsets are 3 and 6, or 9 and 18 at stride 3. Before
// the first key or after the last, both offsets name that end key and the factor is 0.
AnimationKeys& animationFindKeys(AnimationKeys& out, const GltfChannel& channel, float t, int32_t keyStride)
{
    const std::vector<float>& k = channel.times;
    const int32_t n = int32_t(k.size());
    int32_t lo = 0, hi = n - 1, mid = 0;
    bool found = false;
    while (lo <= hi)
    {
        mid = (lo + hi) / 2;
        if (t < k[size_t(mid)])
            hi = mid - 1;
        else if (t > k[size_t(mid)])
            lo = mid + 1;
        else
        {
            found = true;
            break;
        }
    }
    // After a miss, hi is the last key before t, or -1 when t precedes them all; the clamps below
    // turn that into key 0.
    if (!found)
        mid = hi;
    const int32_t i0 = std::max(mid, 0);
    const int32_t i1 = std::min(n - 1, mid + 1);
    out.time0 = n > 0 ? k[size_t(i0)] : 0.0f;
    out.time1 = n > 0 ? k[size_t(std::max(i1, 0))] : 0.0f;
    // Two keys at the same time would divide by zero, so the first of them is used alone. Without
    // any keys the times, factor and offsets all come out as 0.
    out.factor = i0 >= i1 || out.time1 == out.time0 ? 0.0f : (t - out.time0) / (out.time1 - out.time0);
    if (i0 >= i1)
        out.time1 = out.time0;
    out.offset0 = i0 * channel.components * keyStride;
    out.offset1 = std::max(i1, i0) * channel.components * keyStride;
    return out;
}

void animationEvaluate(GltfAnimation* animation, float x)
{
    if (!animation)
        return;
    // x is scaled by 0.01 and wraps at ten times the duration. With a duration of 2, x = 300 gives
    // t = 3, where channels hold their last key, and x = 2000 starts again at 0.
    const float period = animation->duration * 10.0f;
    // A zero duration has nothing to wrap: every channel holds its only pose.
    const float t = period > 0.0f ? std::fmod(x * 0.01f, period) : 0.0f;
    for (const GltfChannel& channel : animation->channels)
    {
        float value[4] = {0, 0, 0, 1};
        sampleChannel(channel, t, value);
        if (channel.path == 0)
            channel.node->translation = {value[0], value[1], value[2]};
        else if (channel.path == 2)
            channel.node->scale = {value[0], value[1], value[2]};
        else
        {
            // Blending quaternions component by component does not keep their length at 1, which
            // the conversion to a rotation matrix relies on. Stepped values are stored keys and
            // are used unchanged.
            if (channel.interpolation != 1)
                normalize4(value);
            const quat q = {value[0], value[1], value[2], value[3]};
            quatToMat4(&q, &channel.node->rotation);
        }
    }
    // Done after all channels, so that each matrix combines the new values of its node; parts that
    // no channel drives keep what the node already held. Only local is updated, not the transforms
    // of children.
    for (GltfNode* node : animation->targetNodes)
        node->local = gltfComposeTransform(node->translation, node->rotation, node->scale);
}

void hermiteInterpolateVec3(float* out, float t, const float* p0, const float* m0, const float* p1, const float* m1)
{
    hermite(out, 3, t, p0, m0, p1, m1);
}

// The result is generally not of unit length; the caller has to normalize it before using it as a
// rotation.
void hermiteInterpolateQuat(float* out, float t, const float* p0, const float* m0, const float* p1, const float* m1)
{
    hermite(out, 4, t, p0, m0, p1, m1);
}

// The lists own their records, so each record may appear only once in them. Skins and animations
// merely point to nodes, which this destructor frees before them.
GltfScene::~GltfScene()
{
    for (GltfNode* node : nodes)
        delete node;
    for (GltfSkin* skin : skins)
        delete skin;
    for (GltfAnimation* animation : animations)
        delete animation;
}
