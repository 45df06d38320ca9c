/*
 * Tests the cube cache's file format on plain byte vectors, with no GPU fixture. The helpers build
 * keys and payloads from short strings, so that a test can vary one input at a time. The tests
 * check the payload size, then the key, then the round trip from cubeCacheEncode to
 * cubeCacheDecode. Decoding must give the payload only when file, key and shape agree, and
 * otherwise an empty span with a problem text.
 */
#include "engine/api/cube_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>

namespace
{
const CubeCacheShape kShape = {Rgba16F, 16, 5};

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Everything but the source defaults to the base values, so overriding one argument gives a key
// that differs in that input alone.
Hash128 keyOf(const std::string& source, const CubeCacheShape& shape = kShape, float step = 2.0f,
              const std::string& filter = "filter text", const std::string& device = "device")
{
    return cubeCacheKey(bytesOf(source), shape, step, filter, bytesOf(device));
}

std::vector<uint8_t> payloadOf(const CubeCacheShape& shape)
{
    std::vector<uint8_t> payload(cubeCachePayloadBytes(shape));
    // The bytes count up from 7 and wrap: byte 248 is 255 and byte 249 is 0. Neighbours always
    // differ, so a payload shifted by one byte would not compare equal.
    std::iota(payload.begin(), payload.end(), uint8_t(7));
    return payload;
}
} // namespace

// The five mips of a 16 x 16 cube: (256 + 64 + 16 + 4 + 1) texels x 6 faces x 8 bytes.
TEST(CubeCache, PayloadHoldsEveryMipOfSixFaces)
{
    EXPECT_EQ(cubeCachePayloadBytes(kShape), (256u + 64 + 16 + 4 + 1) * 6 * 8);
    EXPECT_EQ(cubeCachePayloadBytes({Rgba32F, 16, 5}), (256u + 64 + 16 + 4 + 1) * 6 * 16);
    EXPECT_EQ(cubeCachePayloadBytes({Rgba16F, 16, 0}), 0u);
}

TEST(CubeCache, KeyChangesWithEveryInput)
{
    const Hash128 base = keyOf("source");
    const Hash128 same = keyOf("source");
    EXPECT_TRUE(base.h1 == same.h1 && base.h2 == same.h2);
    const std::vector<std::pair<const char*, Hash128>> others = {
        {"source byte", keyOf("sourcf")},
        {"face size", keyOf("source", {Rgba16F, 32, 5})},
        {"mips", keyOf("source", {Rgba16F, 16, 4})},
        {"type", keyOf("source", {Rgba32F, 16, 5})},
        {"roughness step", keyOf("source", kShape, 2.5f)},
        {"filter text", keyOf("source", kShape, 2.0f, "filter text ")},
        {"device", keyOf("source", kShape, 2.0f, "filter text", "other device")},
    };
    // Only both halves matching counts as the same key; one equal half is allowed.
    for (const auto& [what, key] : others)
        EXPECT_FALSE(key.h1 == base.h1 && key.h2 == base.h2) << what;
}

TEST(CubeCache, OnlyAWholeFileOfTheSameKeyAndShapeServes)
{
    const Hash128 key = keyOf("source");
    const std::vector<uint8_t> payload = payloadOf(kShape);
    const std::vector<uint8_t> good = cubeCacheEncode(key, kShape, payload);
    const std::span<const uint8_t> decoded = cubeCacheDecode(good, key, kShape);
    ASSERT_EQ(decoded.size(), payload.size());
    // This form of std::equal takes no end for the payload, so the size check above has to stop
    // the test first.
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), payload.begin()));

    using Damage = std::function<void(std::vector<uint8_t>&)>;
    struct Case
    {
        const char* what;
        Damage damage;
        Hash128 key;
        CubeCacheShape shape;
    };
    // The offset is captured by value because the returned lambda outlives this call. XOR with a
    // set bit changes the byte whatever it held.
    auto flip = [](size_t offset) { return [offset](std::vector<uint8_t>& file) { file[offset] ^= 0x10; }; };
    const Damage none = [](std::vector<uint8_t>&) {};
    const size_t last = good.size() - 1;
    // The last three cases leave the file whole and change only what the caller asks for. The two
    // shape cases keep the matching key, so a key comparison alone could not refuse them.
    const std::vector<Case> cases = {
        {"empty", [](std::vector<uint8_t>& file) { file.clear(); }, key, kShape},
        {"header cut", [](std::vector<uint8_t>& file) { file.resize(40); }, key, kShape},
        {"magic", flip(0), key, kShape},
        {"version", flip(8), key, kShape},
        {"key in the file", flip(16), key, kShape},
        {"payload size in the file", flip(48), key, kShape},
        {"checksum", flip(60), key, kShape},
        {"first payload byte", flip(72), key, kShape},
        {"last payload byte", flip(last), key, kShape},
        {"payload cut", [](std::vector<uint8_t>& file) { file.pop_back(); }, key, kShape},
        {"payload overlong", [](std::vector<uint8_t>& file) { file.push_back(0); }, key, kShape},
        {"another source", none, keyOf("other"), kShape},
        {"another shape", none, key, {Rgba16F, 16, 4}},
        {"another type", none, key, {Rgba32F, 16, 5}},
    };
    for (const Case& c : cases)
    {
        // Each case damages its own copy, so damage cannot add up from one case to the next.
        std::vector<uint8_t> file = good;
        c.damage(file);
        std::string problem;
        EXPECT_TRUE(cubeCacheDecode(file, c.key, c.shape, &problem).empty()) << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
    }
}
