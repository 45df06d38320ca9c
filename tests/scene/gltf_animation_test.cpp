/*
 * Samples animation channels into node transforms, and reads nodes and animations out of a parsed
 * glTF document. The first three tests build channels by hand, so that each expected value follows
 * from a few keys. The last one writes a document, parses it, loads the nodes and then the
 * animations, in that order because channels point at loaded nodes.
 */
#include "platform/gltf_reader.h"
#include "scene/gltf_scene.h"
#include "tools/model_writers.h"

#include <gtest/gtest.h>

#include <cmath>

using json = nlohmann::json;

namespace
{
// The values lie flat, key after key. In these tests path 0 is translation, 1 rotation and 2
// scale; interpolation 0 is linear, 1 step and 2 cubic spline.
GltfChannel channel(std::vector<float> times, std::vector<float> values, int32_t components, int32_t path,
                    int32_t interpolation, GltfNode* node)
{
    GltfChannel c;
    c.times = std::move(times);
    c.values = std::move(values);
    c.components = components;
    c.path = path;
    c.interpolation = interpolation;
    c.node = node;
    return c;
}

// The matrix is stored by rows, with the translation in elements 3, 7 and 11.
vec3 apply(const Matrix& m, vec3 p)
{
    return {m.m[0] * p.x + m.m[1] * p.y + m.m[2] * p.z + m.m[3], m.m[4] * p.x + m.m[5] * p.y + m.m[6] * p.z + m.m[7],
            m.m[8] * p.x + m.m[9] * p.y + m.m[10] * p.z + m.m[11]};
}

// EXPECT is used because GoogleTest's ASSERT macros need a function that returns void; after a
// failure the model is still returned.
tinygltf::Model parsed(const std::string& text)
{
    tinygltf::Model model;
    std::string error;
    EXPECT_TRUE(gltfParse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), {}, model, error)) << error;
    EXPECT_TRUE(gltfValidate(model, error)) << error;
    return model;
}
} // namespace

TEST(GltfAnimation, KeysAroundATime)
{
    const GltfChannel c = channel({0, 1, 2}, {0, 0, 0, 1, 1, 1, 2, 2, 2}, 3, 0, 0, nullptr);
    const struct
    {
        // Offsets count floats, not keys: time 1.5 lies between keys 1 and 2, which start at
        // floats 3 and 6. Outside the keys both offsets name the same end key with factor 0.
        float t;
        int32_t offset0, offset1;
        float factor;
    } cases[] = {{1.5f, 3, 6, 0.5f}, {-1.0f, 0, 0, 0.0f}, {5.0f, 6, 6, 0.0f}, {1.0f, 3, 6, 0.0f}, {0.25f, 0, 3, 0.25f}};
    for (const auto& k : cases)
    {
        AnimationKeys keys;
        animationFindKeys(keys, c, k.t, 1);
        EXPECT_EQ(keys.offset0, k.offset0) << k.t;
        EXPECT_EQ(keys.offset1, k.offset1) << k.t;
        EXPECT_FLOAT_EQ(keys.factor, k.factor) << k.t;
    }
    AnimationKeys cubic;
    animationFindKeys(cubic, c, 1.5f, 3);
    // With three elements of three floats per key, key 1 starts at 1 x 3 x 3 = 9.
    EXPECT_EQ(cubic.offset0, 9); // in-tangent, value and out-tangent per key
    EXPECT_EQ(cubic.offset1, 18);
}

TEST(GltfAnimation, EvaluationWrapsHoldsAndInterpolates)
{
    GltfNode node;
    GltfAnimation animation;
    animation.duration = 2.0f;
    animation.channels.push_back(channel({0, 2}, {0, 0, 0, 2, 0, 0}, 3, 0, 0, &node));
    animation.channels.push_back(channel({0, 2}, {1, 1, 1, 2, 2, 2}, 3, 2, 0, &node));
    animation.targetNodes.insert(&node);
    const struct
    {
        // The argument is in hundredths of the key time, so 150 samples at 1.5 and the scale is 1
        // + 1.5 / 2 = 1.75. Large values wrap, as 2100 poses like 100, while 2500 still lands at
        // or past the last key and holds it.
        float x, translation, scale;
    } cases[] = {{150.0f, 1.5f, 1.75f}, {2500.0f, 2.0f, 2.0f}, {100.0f, 1.0f, 1.5f}, {2100.0f, 1.0f, 1.5f}};
    for (const auto& k : cases)
    {
        animationEvaluate(&animation, k.x);
        EXPECT_FLOAT_EQ(node.translation.x, k.translation) << k.x;
        EXPECT_FLOAT_EQ(node.scale.y, k.scale) << k.x;
        EXPECT_FLOAT_EQ(node.local.m[3], k.translation) << k.x; // local = T x R x S
        EXPECT_FLOAT_EQ(node.local.m[5], k.scale) << k.x;
    }
    // A zero duration poses the first key instead of dividing by zero.
    animation.duration = 0.0f;
    animationEvaluate(&animation, 150.0f);
    EXPECT_FLOAT_EQ(node.translation.x, 0.0f);
    EXPECT_FALSE(std::isnan(node.local.m[0]));
}

TEST(GltfAnimation, RotationsSlerpStepAndCubicSplines)
{
    GltfNode node;
    GltfAnimation animation;
    animation.duration = 1.0f;
    // A quaternion holds the sine and cosine of half the angle, hence 45 degrees for a quarter
    // turn, in the order x, y, z, w.
    const float s = std::sin(0.7853982f), c = std::cos(0.7853982f); // 90 degrees about z
    animation.channels.push_back(channel({0, 1}, {0, 0, 0, 1, 0, 0, s, c}, 4, 1, 0, &node));
    animation.targetNodes.insert(&node);
    animationEvaluate(&animation, 50.0f); // half way: 45 degrees
    const vec3 turned = apply(node.local, {1, 0, 0});
    EXPECT_NEAR(turned.x, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(turned.y, std::sqrt(0.5f), 1e-5f);

    animation.channels[0].interpolation = 1; // step: the key before
    // At 0.9 the second key is close, yet a step still holds the first, the identity.
    animationEvaluate(&animation, 90.0f);
    EXPECT_NEAR(apply(node.local, {1, 0, 0}).x, 1.0f, 1e-6f);

    // Cubic spline with zero tangents through 0 and 4: the Hermite blend 3t^2 - 2t^3.
    animation.channels[0] = channel({0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0}, 3, 0, 2, &node);
    animationEvaluate(&animation, 25.0f);
    // At t = 0.25 this is 4 x (0.1875 - 0.03125) = 0.625; a linear blend would give 1.
    EXPECT_FLOAT_EQ(node.translation.y, 4.0f * (3 * 0.0625f - 2 * 0.015625f));
}

TEST(GltfAnimation, NodesComposeTranslationRotationScaleAndUnusableChannelsAreSkipped)
{
    GltfWriter gltf;
    const float s = std::sin(0.7853982f), c = std::cos(0.7853982f);
    gltf.add("nodes", {{"translation", {1, 0, 0}}, {"rotation", {0, 0, s, c}}, {"children", {1}}});
    gltf.add("nodes", {{"name", "child"}, {"matrix", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1}}});
    const int32_t times = gltf.addFloats({0, 1}, "SCALAR");
    const int32_t one = gltf.addFloats({0}, "SCALAR");
    const int32_t values = gltf.addFloats({0, 0, 0, 1, 1, 1}, "VEC3");
    // The three channels are, in order, morph weights, a translation whose output holds a single
    // float, and a good translation of node 1. The last one alone should survive.
    gltf.add("animations",
             {{"samplers", json::array({{{"input", times}, {"output", values}}, {{"input", times}, {"output", one}}})},
              {"channels", json::array({{{"sampler", 0}, {"target", {{"node", 0}, {"path", "weights"}}}},
                                        {{"sampler", 1}, {"target", {{"node", 0}, {"path", "translation"}}}},
                                        {{"sampler", 0}, {"target", {{"node", 1}, {"path", "translation"}}}}})}});
    const tinygltf::Model model = parsed(gltf.text());
    const std::map<int32_t, GltfNode*> nodes = gltfLoadNodes(model);
    GltfScene scene; // owns what the readers made
    for (const auto& [index, node] : nodes)
        scene.nodes.push_back(node);
    const GltfNode* root = nodes.at(0);
    // Rotation comes before translation: (1, 0, 0) turns to (0, 1, 0) and then moves to (1, 1, 0).
    // The other order would give (0, 2, 0).
    const vec3 origin = apply(root->local, {0, 0, 0}), x = apply(root->local, {1, 0, 0});
    EXPECT_NEAR(origin.x, 1.0f, 1e-6f);
    EXPECT_NEAR(x.x, 1.0f, 1e-6f);
    EXPECT_NEAR(x.y, 1.0f, 1e-6f);
    ASSERT_EQ(root->children.size(), 1u);
    EXPECT_EQ(root->children[0]->parent, root);
    EXPECT_EQ(root->children[0]->name, "child");
    EXPECT_FLOAT_EQ(root->children[0]->local.m[3], 5.0f); // the column-major matrix read as rows
    EXPECT_FLOAT_EQ(root->children[0]->rest.m[11], 7.0f);

    // Morph weights and a one-float output for three-float keys are dropped; the good channel stays.
    const std::vector<GltfAnimation*> animations = gltfLoadAnimations(model, nodes);
    scene.animations = animations;
    ASSERT_EQ(animations.size(), 1u);
    ASSERT_EQ(animations[0]->channels.size(), 1u);
    EXPECT_EQ(animations[0]->channels[0].node, nodes.at(1));
    EXPECT_EQ(animations[0]->channels[0].components, 3);
    // The duration comes from the key times, the last of which is 1.
    EXPECT_FLOAT_EQ(animations[0]->duration, 1.0f);
}
