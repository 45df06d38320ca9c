/*
 * Checks the GPU buffers that hold per-instance data: how they grow and shrink, what their
 * parameter record contains, how they are bound, and how a count written on the GPU travels back.
 * Small compute shaders written by the fixture include the real instancing declarations, and
 * probe() copies what such a reader sees of one instance into a buffer that is read back into a
 * Probe. Expected values are thus compared on both sides, in the set's CPU members and in the
 * shader's view. The instance count takes a longer path: the record is copied into a frame's
 * readback buffer and can be read only after the frame slots have come round.
 */
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_test_helpers.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_image.h"
#include "engine/api/render_test_support.h"
#include "renderer/instance_buffer_set.h"
#include "shaders/shader_program.h"

#include <array>
#include <cstring>

namespace
{
const char* const kInclude = "shaders/instancing/instance_buffers.glsl";

// Everything a reader sees of instance `index`, as raw words: the record, the three rows, the point (1, 2, 3)
// transformed, the colour, the hash and the flipbook card.
const char* const kReader = "#include <shaders/instancing/instance_buffers.glsl>\n"
                            "layout(local_size_x = 1) in;\n"
                            "buffer ProbeOutput { uint probe[]; };\n"
                            "uniform ProbeParams { uint index; };\n"
                            "void main() {\n"
                            "    probe[0] = uint(instance_params.buffer_capacity);\n"
                            "    probe[1] = uint(instance_params.stride);\n"
                            "    probe[2] = uint(instance_params.indices_per_instance);\n"
                            "    probe[3] = uint(instance_params.instance_count);\n"
                            "    for (uint k = 0; k < 3; k++) {\n"
                            "        vec4 row = instance_transforms[3 * index + k];\n"
                            "        for (uint c = 0; c < 4; c++) probe[4 + 4 * k + c] = floatBitsToUint(row[c]);\n"
                            "    }\n"
                            "    vec3 p = instance_transform_point(index, vec3(1, 2, 3));\n"
                            "    vec4 color = instance_color(index);\n"
                            "    for (uint c = 0; c < 3; c++) probe[16 + c] = floatBitsToUint(p[c]);\n"
                            "    for (uint c = 0; c < 4; c++) probe[19 + c] = floatBitsToUint(color[c]);\n"
                            "    probe[23] = instance_hashes[index];\n"
                            "    probe[24] = instance_flipbook_cards[index];\n"
                            "}\n";
// The shader writes 4 record words, 12 row words, 3 for the point, 4 for the colour, the hash and
// the card: 4 + 12 + 3 + 4 + 1 + 1 = 25.
constexpr uint32_t kProbeWords = 25;

// A generator that counts what it emits writes the record's instance_count.
const char* const kCounter = "#include <shaders/instancing/instance_buffers.glsl>\n"
                             "layout(local_size_x = 1) in;\n"
                             "void main() { instance_params.instance_count = 5; }\n";

// The order of the members must match the indices in kReader, since the output is copied over this
// struct byte for byte: params at word 0, rows at 4, point at 16, color at 19, hash at 23 and card
// at 24.
struct Probe
{
    std::array<uint32_t, 4> params;
    std::array<float, 12> rows;
    std::array<float, 3> point;
    std::array<float, 4> color;
    uint32_t hash;
    uint32_t card;
};
static_assert(sizeof(Probe) == kProbeWords * 4);

// Reads the buffer's full allocation, not just the instances in use. Bytes at the end that do not
// fill a whole T are dropped.
template <typename T> std::vector<T> readAll(GpuBufferHandle* buffer)
{
    const std::vector<uint8_t> bytes = readBack(buffer, buffer->size);
    std::vector<T> values(bytes.size() / sizeof(T));
    memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

// Fetches the record from the GPU buffer, so that it can be compared with the CPU copy in
// set.params; the two must agree after a write or a resize.
InstanceParams readParams(const InstanceBufferSet& set)
{
    InstanceParams params;
    const std::vector<uint8_t> bytes = readBack(set.paramsRange.buffer, sizeof(params));
    memcpy(&params, bytes.data(), sizeof(params));
    return params;
}

// A comparison of raw bytes, valid while the record is plain integers without padding.
bool operator==(const InstanceParams& a, const InstanceParams& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

class InstanceBufferSetTest : public RenderTest
{
  protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        // Taken from the real asset source, so a change in the shared declarations shows up in
        // these tests.
        writeAsset(kInclude, readTextFile(std::string(QV_TEST_ASSET_SOURCE) + kInclude));
        writeAsset("shaders/probe_instances.comp", kReader);
        writeAsset("shaders/count_instances.comp", kCounter);
    }

    // Runs the reader for one instance and waits for the result. The bindings are copied before
    // the two probe entries are added, so the caller's map stays as it was and can be compared or
    // reused.
    Probe probe(const BufferBindings& instances, uint32_t index)
    {
        ShaderProgram* program = shaderCreateComputeProgram("shaders/probe_instances.comp", {});
        EXPECT_EQ(program->errorFlags, 0u);
        GpuBufferHandle* output = gpubufferCreate("test:probe", sizeof(Probe));
        {
            RenderContext ctx;
            EXPECT_TRUE(BeginRenderCompute(ctx, program));
            BufferBindings bindings = instances;
            bindings["ProbeOutput"] = {output, sizeof(Probe), 0};
            bindings["ProbeParams"] = bufferRangeFromData(&index, 4);
            BindBuffers(ctx, bindings);
            Dispatch(ctx, 1, 1, 1);
            // The barrier follows the dispatch so that the shader's writes are visible to the
            // later copy, and the flush completes the work before readBack looks at it.
            BarrierBoundResources(ctx);
            EndRenderFlush(ctx);
        }
        Probe result;
        const std::vector<uint8_t> bytes = readBack(output, sizeof(Probe));
        memcpy(&result, bytes.data(), sizeof(result));
        gpubufferRelease(output);
        return result;
    }
};
} // namespace

TEST_F(InstanceBufferSetTest, ResizeKeepsBuffersWithinAQuarterOfTheCapacityAndReallocatesWithHeadroom)
{
    struct Case
    {
        uint32_t created, resized, capacity;
        bool reallocates;
    };
    // Buffers are kept while the new count fits and is at least a quarter of the capacity: 64 to
    // 16 keeps them, as 16 * 4 = 64, while 15 * 4 = 60 does not. A reallocation adds ten percent,
    // rounded down: 65 * 110 / 100 = 71, 249 gives 273, and 9 gives 9. Creation itself adds no
    // headroom.
    const Case cases[] = {
        {64, 64, 64, false}, {64, 50, 64, false},      {64, 16, 64, false},    {64, 15, 16, true},
        {64, 65, 71, true},  {1000, 250, 1000, false}, {1000, 249, 273, true}, {5, 9, 9, true},
        {5, 100, 110, true}, {64, 0, 1, true}, // no instances: one kept, never a buffer of zero bytes
        {1, 0, 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.created << " -> " << c.resized);
        auto set = CreateInstanceBufferSet(c.created);
        const std::vector<uint8_t> marks = pattern(set->transforms->size, 3);
        gpubufferWrite(set->transforms, 0, marks.size(), marks.data());
        // A count of 7 sets the record apart from a fresh one, whose count is 0, so the checks
        // below can tell a kept record from a rewritten one.
        set->WriteParams(7);
        const InstanceParams before = set->params;
        // Saved before the resize, because a reallocation replaces the buffers behind the set's
        // members.
        const uint32_t ids[] = {set->transforms->id, set->colors->id, set->hashes->id, set->flipbookCards->id};
        const uint32_t paramsId = set->paramsRange.buffer->id;
        const std::vector<GpuBufferHandle*> readbacks = set->readbacks;

        set->Resize(c.resized);
        EXPECT_EQ(set->count, c.resized);
        EXPECT_EQ(set->capacity, c.capacity);
        // An instance takes 48 bytes of transform (three rows of four floats), 8 of colour (four
        // half floats), and 4 each for hash and flipbook card.
        EXPECT_EQ(set->transforms->size, uint64_t(c.capacity) * 48);
        EXPECT_EQ(set->colors->size, uint64_t(c.capacity) * 8);
        EXPECT_EQ(set->hashes->size, uint64_t(c.capacity) * 4);
        EXPECT_EQ(set->flipbookCards->size, uint64_t(c.capacity) * 4);
        // Only the four per-instance buffers are replaced; the record's buffer and the readback
        // buffers outlive a reallocation.
        EXPECT_EQ(set->paramsRange.buffer->id, paramsId);
        EXPECT_EQ(set->readbacks, readbacks);
        const uint32_t idsAfter[] = {set->transforms->id, set->colors->id, set->hashes->id, set->flipbookCards->id};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(ids[i] != idsAfter[i], c.reallocates) << "buffer " << i;
        if (c.reallocates)
        {
            // The first word is the requested count and not the allocation: 64 to 65 gives {65, 3,
            // 0, 0} although 71 instances fit. Reallocated buffers start out zeroed, so instance
            // data has to be written again.
            const InstanceParams fresh{int32_t(c.resized), 3, 0, 0};
            EXPECT_TRUE(set->params == fresh);
            EXPECT_TRUE(readParams(*set) == fresh);
            for (GpuBufferHandle* buffer : {set->transforms, set->colors, set->hashes, set->flipbookCards})
                EXPECT_EQ(readAll<uint8_t>(buffer), std::vector<uint8_t>(buffer->size, 0));
        }
        else
        {
            // Without a reallocation nothing is rewritten: after 64 to 50 the record still begins
            // with 64 and still holds the count of 7, and the transforms keep their bytes.
            EXPECT_TRUE(set->params == before);
            EXPECT_TRUE(readParams(*set) == before);
            EXPECT_EQ(readAll<uint8_t>(set->transforms), marks);
        }
    }
}

TEST_F(InstanceBufferSetTest, HugeCountsAreClampedWithoutWrapping)
{
    // 4n and n * 110 wrap in 32 bits for these; the set stays bounded and is not reallocated again.
    auto set = CreateInstanceBufferSet(0x40000000u);
    EXPECT_EQ(set->count, kMaxInstances);
    EXPECT_EQ(set->capacity, kMaxInstances);
    // The limit is 128 MiB; at 48 bytes each that leaves room for at most 2,796,202 instances.
    EXPECT_LE(set->transforms->size, uint64_t(1) << 27);
    const uint32_t id = set->transforms->id;
    // 0x40000000 * 4 is 2^32 and wraps to 0, which would look like far too few instances for the
    // capacity. 0x3A2E8BA3 * 110 is 25 * 2^32 + 10 and wraps to 10, which would yield a capacity
    // of 0.
    for (uint32_t n : {0xFFFFFFFFu, 0x40000000u, 0x3A2E8BA3u})
    {
        set->Resize(n);
        EXPECT_EQ(set->count, kMaxInstances) << n;
        EXPECT_EQ(set->capacity, kMaxInstances) << n;
        EXPECT_EQ(set->transforms->id, id) << n;
    }
    // Without the clamp this count would become -1 in the signed field.
    set->WriteParams(0xFFFFFFFFu);
    EXPECT_EQ(set->params.instance_count, int32_t(kMaxInstances));
}

TEST_F(InstanceBufferSetTest, ParamsLandInTheRecordAndInstancesAtTheirRows)
{
    auto set = CreateInstanceBufferSet(3);
    EXPECT_TRUE(readParams(*set) == (InstanceParams{3, 3, 0, 0}));
    EXPECT_EQ(set->paramsRange.size, 16u);
    EXPECT_EQ(set->paramsRange.offset, 0);

    // Instance 2: scale 2, translation (10, 20, 30), colour (0.5, 0.25, 1, 0.75), hash 42, card 9.
    float* rows = reinterpret_cast<float*>(set->transforms->shadow.get());
    const float m[12] = {2, 0, 0, 10, 0, 2, 0, 20, 0, 0, 2, 30};
    // Twelve floats per instance put instance 2 at float 24. Each row holds three matrix columns
    // followed by the translation component.
    memcpy(rows + 24, m, sizeof(m));
    uint16_t* colors = reinterpret_cast<uint16_t*>(set->colors->shadow.get());
    const float color[4] = {0.5f, 0.25f, 1.0f, 0.75f};
    // Four halves per instance put instance 2 at element 8. The chosen colour values are exact in
    // half precision, which allows the equality check on the probe.
    for (int c = 0; c < 4; c++)
        colors[8 + c] = floatToHalf(color[c]);
    reinterpret_cast<uint32_t*>(set->hashes->shadow.get())[2] = 42;
    const uint32_t card = 9;
    // The shadow is only the CPU side; the write uploads it, and without it the shader would not
    // see the edited values. The card below skips the shadow and goes straight to byte 8, the
    // third 4-byte entry.
    for (GpuBufferHandle* buffer : {set->transforms, set->colors, set->hashes})
        gpubufferWrite(buffer, 0, buffer->size, buffer->shadow.get());
    gpubufferWrite(set->flipbookCards, 8, 4, &card);
    set->WriteParams(3);
    EXPECT_TRUE(readParams(*set) == (InstanceParams{3, 3, 0, 3}));

    BufferBindings bindings;
    set->Bind(bindings, "");
    const Probe seen = probe(bindings, 2);
    EXPECT_EQ(seen.params, (std::array<uint32_t, 4>{3, 3, 0, 3}));
    EXPECT_EQ(seen.rows, (std::array<float, 12>{2, 0, 0, 10, 0, 2, 0, 20, 0, 0, 2, 30}));
    // (1, 2, 3) scaled by 2 is (2, 4, 6); adding the translation (10, 20, 30) gives (12, 24, 36).
    EXPECT_EQ(seen.point, (std::array<float, 3>{12, 24, 36}));
    EXPECT_EQ(seen.color, (std::array<float, 4>{0.5f, 0.25f, 1.0f, 0.75f}));
    EXPECT_EQ(seen.hash, 42u);
    EXPECT_EQ(seen.card, 9u);

    // A generator that counts on the GPU writes the record through its storage declaration; the count
    // reaches the frame's readback buffer after the copy, and the readout once that frame's slot has been
    // waited for: until then it reads only buffers of frames already finished.
    ShaderProgram* counter =
        shaderCreateComputeProgram("shaders/count_instances.comp", {{"INSTANCE_BUFFERS_WRITABLE", "1"}});
    ASSERT_EQ(counter->errorFlags, 0u);
    DeviceContext& device = GFXAPI::GetDeviceContext();
    ASSERT_EQ(set->readbacks.size(), device.frameSlotCount + 1);
    EXPECT_EQ(set->ReadInstanceCount(), 0u);
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderCompute(ctx, counter));
        BindBuffers(ctx, bindings);
        Dispatch(ctx, 1, 1, 1);
        BarrierBoundResources(ctx);
        // Recorded after the barrier, so the copy picks up the 5 that the dispatch wrote.
        // EndRender is used here instead of the flushing variant, which leaves the copy in flight
        // for the loop below.
        gpubufferCopyRange(ctx, set->paramsRange.buffer, 16, set->FrameReadback());
        EndRender(ctx);
    }
    // With two frame slots the readout is 0 before each of the two frame changes and 5 after the
    // second.
    for (uint32_t frame = 0; frame < device.frameSlotCount; ++frame)
    {
        EXPECT_EQ(set->ReadInstanceCount(), 0u) << "frame " << frame << " reads a frame still in flight";
        device.beginNextFrame();
    }
    EXPECT_EQ(set->ReadInstanceCount(), 5u);
}

TEST_F(InstanceBufferSetTest, BindingUsesPrefixedNamesAndWholeAllocations)
{
    auto set = CreateInstanceBufferSet(20);
    set->Resize(10); // capacity 20 is kept: bindings cover all of it
    BufferBindings bindings;
    BindDefaultInstanceBufferSet(bindings, "");
    const BufferBindings unprefixed = bindings;
    set->Bind(bindings, "Source");
    // Five entries without a prefix and five with "Source" live side by side in one map.
    ASSERT_EQ(bindings.size(), 10u);
    const std::pair<const char*, GpuBufferHandle*> expected[] = {
        {"SourceInstanceTransformBuffer", set->transforms},
        {"SourceInstanceColorBuffer", set->colors},
        {"SourceInstanceHashBuffer", set->hashes},
        {"SourceInstanceFlipbookCardBuffer", set->flipbookCards}};
    for (const auto& [name, buffer] : expected)
    {
        ASSERT_TRUE(bindings.count(name)) << name;
        EXPECT_EQ(bindings[name].buffer, buffer) << name;
        EXPECT_EQ(bindings[name].size, buffer->size) << name;
        EXPECT_EQ(bindings[name].offset, 0) << name;
    }
    // 20 * 48 = 960 bytes: the range follows the capacity of 20, not the current count of 10.
    EXPECT_EQ(bindings["SourceInstanceTransformBuffer"].size, 20u * 48);
    EXPECT_EQ(bindings["SourceInstanceParamsBuffer"].buffer, set->paramsRange.buffer);
    EXPECT_EQ(bindings["SourceInstanceParamsBuffer"].size, 16u);
    for (const auto& [name, range] : unprefixed)
        EXPECT_EQ(bindings[name].buffer, range.buffer) << name;

    // Binding again under a name that is present replaces it.
    auto other = CreateInstanceBufferSet(4);
    other->Bind(bindings, "Source");
    EXPECT_EQ(bindings.size(), 10u);
    EXPECT_EQ(bindings["SourceInstanceHashBuffer"].buffer, other->hashes);
}

TEST_F(InstanceBufferSetTest, DefaultSetIsOneIdentityInstanceThatReadersSeeExactly)
{
    InstanceBufferSet* set = GetDefaultInstanceBufferSet();
    EXPECT_EQ(GetDefaultInstanceBufferSet(), set);
    EXPECT_EQ(set->count, 1u);
    // The set's own record differs from the one bound for readers, which is checked below: stride
    // 0 instead of 3, and an instance count of 1 instead of 0.
    EXPECT_TRUE(set->params == (InstanceParams{1, 3, 0, 0}));
    BufferBindings bindings;
    BindDefaultInstanceBufferSet(bindings, "");
    ASSERT_EQ(bindings.size(), 5u);
    const BufferRange& record = bindings["InstanceParamsBuffer"];
    // The default record is bound as inline data: the range carries a pointer to 16 bytes on the
    // CPU, with an offset of -1, where an ordinary set binds its parameter buffer at offset 0.
    EXPECT_EQ(record.offset, -1);
    ASSERT_EQ(record.size, 16u);
    EXPECT_TRUE(*static_cast<const InstanceParams*>(record.data) == (InstanceParams{1, 0, 0, 1}));

    const Probe seen = probe(bindings, 0);
    EXPECT_EQ(seen.params, (std::array<uint32_t, 4>{1, 0, 0, 1}));
    EXPECT_EQ(seen.rows, (std::array<float, 12>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(seen.point, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(seen.color, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(seen.hash, 0u);
    EXPECT_EQ(seen.card, 0u);
}
