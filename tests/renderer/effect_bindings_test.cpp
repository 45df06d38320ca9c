#include "core/clock.h"
#include "core/project.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_hash_map.h"
#include "engine/api/grd_context.h"
#include "engine/api/image_files.h"
#include "gpu_test_helpers.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "platform/png_writer.h"
#include "render_test_support.h"
#include "renderer/effect_bindings.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/texture_loader.h"
#include "scene/geometry_information.h"
#include "shaders/shader_program.h"

#include <cstring>

namespace
{
class EffectBindingsTest : public RenderTest
{
};

// Uses find rather than operator[], so a lookup never adds an entry and cannot disturb the size
// checks. Null means either that the name is absent or that its entry holds no buffer.
GpuBufferHandle* boundBuffer(const BufferBindings& bindings, const std::string& name)
{
    const auto found = bindings.find(name);
    return found == bindings.end() ? nullptr : found->second.buffer;
}
} // namespace

TEST_F(EffectBindingsTest, GeometryAttributesReplaceTheDummyBuffer)
{
    GeometryInformation* geometry = owned(geometryCreate(3, 1, 0, 1, {vtxCoordsDesc, vtxNormalsDesc}), geometryDestroy);
    ASSERT_NE(geometry, nullptr);
    GpuBufferHandle* dummy = geometryDummyAttribute();
    ASSERT_NE(dummy, nullptr);
    for (const std::string prefix : {"", "src_"})
    {
        BufferBindings bindings;
        fxBindGeometryInformationPrefixed(geometry, bindings, prefix);
        EXPECT_EQ(bindings.size(), 8u); // six optional names, two of them the mesh's own, plus the record
        // The mesh was created without these five attributes. With its two own attributes and the
        // record checked below, they account for all eight entries.
        for (const char* name : {"VTXAlbedo", "VTXUV0", "VTXUV1", "VTXCustom0", "VTXCustom1"})
            EXPECT_EQ(boundBuffer(bindings, prefix + name), dummy) << prefix << name;
        EXPECT_EQ(boundBuffer(bindings, prefix + "VTXCoords"), geometryFindAttributeBuffer(geometry, "VTXCoords"));
        EXPECT_EQ(boundBuffer(bindings, prefix + "VTXNormals"), geometryFindAttributeBuffer(geometry, "VTXNormals"));
        // The equality above would also pass if both sides were the dummy; this rules that out.
        EXPECT_NE(boundBuffer(bindings, prefix + "VTXNormals"), dummy);
        EXPECT_EQ(boundBuffer(bindings, prefix + "GeometryInformationBuffer"), geometry->gpuRecord);
        for (const auto& [name, range] : bindings)
        {
            // Searching backwards from position 0 can only match at the start, so a result of 0
            // means the name begins with the prefix. The empty prefix matches trivially.
            EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
            EXPECT_EQ(range.offset, 0);
            EXPECT_EQ(range.size, range.buffer->size);
        }
    }
}

// Each map keeps its own record: the values a dispatch sees are those given for that map.
TEST_F(EffectBindingsTest, GlobalVariablesAreHeldByEachMap)
{
    // The block holds four 4-byte scalars at offsets 0, 4, 8 and 12. The shader copies each into
    // its own output slot, turning frame into a float so that one float array can carry everything
    // back.
    writeAsset("shaders/globals.comp", "layout(local_size_x = 1) in;\n"
                                       "buffer Output { float values[4]; };\n"
                                       "uniform GlobalVariablesBuffer { float a; float time; float b; uint frame; };\n"
                                       "void main() { values[0] = a; values[1] = time; values[2] = b;\n"
                                       "              values[3] = float(frame); }\n");
    ShaderProgram* program = owned(shaderCreateComputeProgram("shaders/globals.comp", {}), shaderDestroyProgram);
    ASSERT_TRUE(program && program->errorFlags == 0u);
    GpuBufferHandle* output = owned(gpubufferCreateGPUOnly("test:globals", 16));
    renderFrameNumber = 7;
    BufferBindings first;
    fxBindGlobalVariables(first, {1.5f, 2.5f});
    // The second map is filled before the first is dispatched. If the maps shared a record, or the
    // frame were read at dispatch, the shader would report 8 instead of 7.
    renderFrameNumber = 8;
    BufferBindings second;
    fxBindGlobalVariables(second, {3.5f, 4.5f});
    first["Output"] = {output, 16, 0};
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderCompute(ctx, program));
        BindBuffers(ctx, first);
        Dispatch(ctx, 1, 1, 1);
        EndRender(ctx);
    }
    float values[4];
    memcpy(values, readBack(output, 16).data(), 16);
    EXPECT_EQ(values[0], 1.5f);
    // Time is not among the arguments passed in, so only a lower bound can be checked.
    EXPECT_GE(values[1], 0.0f);
    EXPECT_EQ(values[2], 2.5f);
    EXPECT_EQ(values[3], 7.0f);
    // This map is never dispatched; its record is read on the CPU instead. Word 3 is byte offset
    // 12, where frame sits as an integer.
    EXPECT_EQ(second["GlobalVariablesBuffer"].words[3], 8u);
}

TEST_F(EffectBindingsTest, BuffersOfMissingOwnersAreTheZeroedStandIn)
{
    BufferBindings bindings = fxBindMaterialAndLightBuffers();
    fxBindVoxelLighting(bindings, nullptr);
    fxBindInstances(bindings, nullptr);
    const char* names[] = {"MaterialPropertiesDataBuffer",
                           "LightPropertiesBuffer",
                           "VoxelLightBuffer",
                           "VoxelBlocksBuffer",
                           "VoxelOcclusionBuffer",
                           "BBoxBuffer",
                           "InVertexBuffer",
                           "TransformedDataFacesBuffer",
                           "TransformedDataIndexBuffer",
                           "TransformedDataGeometryBuffer",
                           "FacesLinkedListBuffer",
                           "FacesLinkedListTailsBuffer",
                           "TransformedDataLocationBuffer"};
    EXPECT_EQ(bindings.size(), std::size(names) + 5);
    for (const char* name : names)
        EXPECT_EQ(boundBuffer(bindings, name), bufferFallback()) << name;

    // Without a set the default one-instance set is bound; a set binds its own buffers.
    const InstanceBufferSet* standard = GetDefaultInstanceBufferSet();
    EXPECT_EQ(bindings["InstanceParamsBuffer"].offset, -1);
    EXPECT_EQ(boundBuffer(bindings, "InstanceTransformBuffer"), standard->transforms);
    EXPECT_EQ(boundBuffer(bindings, "InstanceFlipbookCardBuffer"), standard->flipbookCards);
    auto set = CreateInstanceBufferSet(2);
    // Binding into the same map again must overwrite the default set's entries, not keep them.
    fxBindInstances(bindings, set.get());
    EXPECT_EQ(boundBuffer(bindings, "InstanceParamsBuffer"), set->paramsRange.buffer);
    EXPECT_EQ(boundBuffer(bindings, "InstanceColorBuffer"), set->colors);
    EXPECT_EQ(boundBuffer(bindings, "InstanceHashBuffer"), set->hashes);

    // Once the renderer hands in filled ranges, they are bound as they are.
    GpuBufferHandle* materials = owned(gpubufferCreateGPUOnly("test:materials", 64));
    const BufferRange material = {materials, 64, 0};
    // The pointer to this range is valid but its buffer is null, so the fallback must depend on
    // the buffer and not just on whether a range was passed.
    const BufferRange unfilled = {nullptr, 0, -1};
    fxSetMaterialAndLightRanges(&material, &unfilled);
    bindings = fxBindMaterialAndLightBuffers();
    EXPECT_EQ(boundBuffer(bindings, "MaterialPropertiesDataBuffer"), materials);
    EXPECT_EQ(boundBuffer(bindings, "LightPropertiesBuffer"), bufferFallback());
    // The ranges are kept outside the bindings map, so they are cleared here to stop a later test
    // from binding this test's buffer.
    fxSetMaterialAndLightRanges(nullptr, nullptr);
}

TEST_F(EffectBindingsTest, HashMapsBindTheirOwnBuffersAndAPooledMapTheStandInForValues)
{
    GpuBufferHandle* keys = owned(gpubufferCreateGPUOnly("test:keys", 48));
    GpuBufferHandle* values = owned(gpubufferCreateGPUOnly("test:values", 32));
    // Pairs the values buffer given to the map with the one expected in the bindings; they differ
    // only for kind 1, which has none of its own.
    struct Case
    {
        int32_t kind;
        GpuBufferHandle* values;
        GpuBufferHandle* boundValues;
    };
    for (const Case& c : {Case{0, values, values}, Case{1, nullptr, bufferFallback()}})
    {
        GPUHashMap map;
        map.kind = c.kind;
        map.keys = keys;
        map.values = c.values;
        BufferBindings bindings;
        fxBindHashMap(bindings, map, "Dedup");
        EXPECT_EQ(bindings.size(), 2u);
        EXPECT_EQ(boundBuffer(bindings, "DedupHashMapKeysBuffer"), keys) << c.kind;
        EXPECT_EQ(boundBuffer(bindings, "DedupHashMapValuesBuffer"), c.boundValues) << c.kind;
        for (const auto& [name, range] : bindings)
        {
            EXPECT_EQ(range.offset, 0) << name;
            EXPECT_EQ(range.size, range.buffer->size) << name;
        }
    }
}

TEST_F(EffectBindingsTest, TwoProjectsNamingOneTextureLoadItOnce)
{
    registryInstallFactory();
    textureLoaderInstall();
    // Four opaque RGBA pixels, 16 bytes in all, encoded below as a 2 by 2 image.
    const uint8_t pixels[4 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
    std::vector<uint8_t> png;
    ASSERT_TRUE(pngWriterEncode(pixels, 2, 2, 4, png));
    writeAsset("textures/a.png", std::string(png.begin(), png.end()));
    const std::string text = R"({"texture_resources": [{"name": "a", "path": "textures/a.png"}]})";
    Project first("first"), second("second");
    std::vector<TextureResource*> records;
    for (Project* p : {&first, &second})
    {
        writeAsset(p->ResourcesPath(), text);
        projectMakeCurrent(p);
        ASSERT_TRUE(LoadResources(p->ResourcesPath()));
        // The lookup takes no project, so each record is fetched while its own project is current.
        records.push_back(static_cast<TextureResource*>(get_by_name_type("a", PinTypeTexture)));
        ASSERT_NE(records.back(), nullptr);
    }
    // Without this check, two failed loads would leave two null textures that compare equal below.
    ASSERT_NE(records[0]->texture, nullptr);
    // Each project has its own record, while the loaded texture behind both is one object.
    EXPECT_NE(records[0], records[1]);
    EXPECT_EQ(records[0]->texture, records[1]->texture);
    EXPECT_EQ(records[0]->texture->width, 2);
    EXPECT_EQ(records[1]->sourcePath, "textures/a.png");
    // Both projects are locals, so the current one is cleared before they are destroyed.
    projectMakeCurrent(nullptr);
}
