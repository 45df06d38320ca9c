#include "engine/api/mip_generation.h"
#include "packed_block_check.h"
#include "renderer/deferred_lighting.h"
#include "renderer/effect_bindings.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/raytrace_partition.h"
#include "renderer/transform_params.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
// A field of a record the C++ side uploads whole: the block member it lands in ("member[i]" for one component of a
// vector), where it lies in the record and what it holds.
struct Field
{
    std::string name;
    size_t offset;
    size_t size;
    BlockScalar scalar;
    bool matrix; // row by row, as C++ keeps matrices
};

template <class T> constexpr BlockScalar scalarOf()
{
    if constexpr (std::is_same_v<T, int32_t>)
        return BlockScalar::Int;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return BlockScalar::UInt;
    else
    {
        static_assert(std::is_same_v<T, float> || std::is_same_v<T, Matrix>);
        return BlockScalar::Float;
    }
}

template <class S, class T> Field at(T S::*field, std::string name)
{
    static const S record{};
    const auto* base = reinterpret_cast<const char*>(&record);
    using Element = std::remove_all_extents_t<T>;
    return {std::move(name), size_t(reinterpret_cast<const char*>(&(record.*field)) - base), sizeof(T),
            scalarOf<Element>(), std::is_same_v<Element, Matrix>};
}

// A program stage that reads the record's block.
struct Reader
{
    const char* file;
    int32_t stage;
    ShaderDefines defines = {};
};

// A record, the fields the shaders read (reserved and padding words left out) and the stages that declare its
// block alike.
struct RecordBlock
{
    const char* block;
    size_t size;
    std::vector<Field> fields;
    std::vector<Reader> readers;
};

template <class S> RecordBlock record(const char* block, std::vector<Field> fields, std::vector<Reader> readers)
{
    return {block, sizeof(S), std::move(fields), std::move(readers)};
}

// What differs between the record and the block a stage declares: a field that lands on no member of its offset,
// size and kind, a member no field fills, or a block larger than the record.
std::string differences(const RecordBlock& record, const BlockLayoutInfo& block)
{
    std::string out;
    std::vector<std::string> filled;
    for (const Field& f : record.fields)
    {
        std::string_view name(f.name);
        const bool oneComponent = name.back() == ']';
        size_t component = 0;
        if (oneComponent)
        {
            component = size_t(name[name.size() - 2] - '0');
            name.remove_suffix(3);
        }
        filled.emplace_back(name);
        const auto found = block.members.find(name);
        if (found == block.members.end())
        {
            out += f.name + ": not in the block; ";
            continue;
        }
        const BlockMemberInfo& m = found->second;
        const size_t size = oneComponent ? 4 : m.size;
        const bool matrix = m.columns == 4 && m.components == 4 && m.rowMajor && m.matrixStride == 16;
        if (m.offset + 4 * component != f.offset || size != f.size || m.scalar != f.scalar ||
            (m.columns > 1) != f.matrix || (f.matrix && !matrix))
            out += f.name + ": offset, size or kind differ; ";
    }
    for (const auto& [name, member] : block.members)
        if (std::find(filled.begin(), filled.end(), name) == filled.end() && !reservedMember(name))
            out += name + ": no field fills it; ";
    if (block.size > record.size)
        out += "the block is larger than the record; ";
    return out;
}

const ShaderDefines kPartitionSubmit = {{"mainSubmitSurfaceProlog", "main"}};
const ShaderDefines kInstantiateRender = {{"MAIN_INSTANTIATE_GEOMETRY_RENDER", "main"}, {"GPU_THREADS_COUNT", "64"}};

const std::vector<RecordBlock>& recordBlocks()
{
    using T = TransformParams;
    using G = TransformGeometryParams;
    using L = DeferredRenderLightsParams;
    static const std::vector<RecordBlock> blocks = {
        record<T>("TransformParamsBuffer",
                  {at(&T::model, "transform_params.mModel"), at(&T::view, "transform_params.mView"),
                   at(&T::normal, "transform_params.mNormal"), at(&T::modelView, "transform_params.mModelView"),
                   at(&T::modelViewInverseTransposed, "transform_params.mModelViewInvTranspose"),
                   at(&T::projection, "transform_params.mProjection"),
                   at(&T::modelInverse, "transform_params.mModelInverse"),
                   at(&T::cameraWorld, "transform_params.mCameraWorld"),
                   at(&T::cameraPosition, "transform_params.vCameraPosition")},
                  {{"shaders/materials/0texture.vsh", ShaderStageVertex}}),
        record<InstanceParams>(
            "InstanceParamsBuffer",
            {at(&InstanceParams::buffer_capacity, "instance_params.buffer_capacity"),
             at(&InstanceParams::stride, "instance_params.stride"),
             at(&InstanceParams::indices_per_instance, "instance_params.indices_per_instance"),
             at(&InstanceParams::instance_count, "instance_params.instance_count")},
            {{"shaders/geometry_partitioning/raytrace_partition_geometry.comp", ShaderStageCompute, kPartitionSubmit},
             {"shaders/geometry/geometry_instantiate.comp", ShaderStageCompute, kInstantiateRender},
             {"shaders/instancing/light_instancing.comp", ShaderStageCompute}}),
        record<G>(
            "TransformGeometryParamsBuffer",
            {at(&G::format, "tg_format"), at(&G::vertexLimit, "tg_limits[0]"), at(&G::nodeLimit, "tg_limits[1]"),
             at(&G::instance, "tg_instance"), at(&G::surfacesSinceTransform, "tg_surface_since_transform"),
             at(&G::voxelize, "tg_voxelize"), at(&G::reflect, "tg_reflect"), at(&G::material, "tg_material"),
             at(&G::hasNormals, "tg_has_normals"), at(&G::boundingBoxPass, "tg_bounding_box_pass"),
             at(&G::automaticBounds, "tg_automatic_bounds"), at(&G::needsBox, "tg_needs_box"),
             at(&G::bounds, "tg_bounds")},
            {{"shaders/geometry_partitioning/raytrace_partition_geometry.comp", ShaderStageCompute, kPartitionSubmit},
             {"shaders/geometry_partitioning/0texture_geometry_transformation.gsh", ShaderStageGeometry}}),
        record<L>(
            "DeferredRenderLightsParamsBuffer",
            {at(&L::jitter, "lights_jitter"), at(&L::size, "lights_target_size"), at(&L::lightCount, "lights_count"),
             at(&L::envmapIntensity, "lights_envmap_intensity"), at(&L::raytraceScale, "lights_raytrace_scale"),
             at(&L::raytraceStrength, "lights_raytrace_strength")},
            {{"shaders/deferred/lighting/basic_multilight_defered.fsh", ShaderStageFragment, {{"LIGHT_COUNT", "1"}}},
             {"shaders/deferred/lighting/merge_rt.comp", ShaderStageCompute}}),
        record<GlobalVariables>("GlobalVariablesBuffer",
                                {at(&GlobalVariables::a, "globals_a"), at(&GlobalVariables::time, "globals_time"),
                                 at(&GlobalVariables::b, "globals_b"), at(&GlobalVariables::frame, "globals_frame")},
                                {{"shaders/deferred/basic_voxellight_defered.comp", ShaderStageCompute},
                                 {"shaders/deferred/gtao.comp", ShaderStageCompute}}),
        record<SpdConstants>(
            "SpdConstants",
            {at(&SpdConstants::mips, "spdMips"), at(&SpdConstants::numWorkGroups, "spdNumWorkGroups"),
             at(&SpdConstants::workGroupOffset, "spdWorkGroupOffset"),
             at(&SpdConstants::invInputSize, "spdInvInputSize")},
            {{"shaders/ffx/SPDIntegrationLinearSampler.glsl", ShaderStageCompute, {{"SPD_OUTPUT_FORMAT", "rgba16f"}}}}),
        record<FilterCubemapParams>(
            "FilterCubemapParamsBuffer",
            {at(&FilterCubemapParams::faceAsFloat, "filterFaceAsFloat"),
             at(&FilterCubemapParams::roughness, "filterRoughness"), at(&FilterCubemapParams::scale, "filterScale"),
             at(&FilterCubemapParams::face, "filterFace"), at(&FilterCubemapParams::minAlpha, "filterMinAlpha"),
             at(&FilterCubemapParams::sourceMip, "filterSourceMip"),
             at(&FilterCubemapParams::targetSize, "filterTargetSize")},
            {{"shaders/blurcube.comp", ShaderStageCompute}}),
    };
    return blocks;
}
} // namespace

// Records the C++ side uploads whole, held against every stage that reads them: a member renamed, moved,
// retyped or added on either side fails.
TEST_F(BlockLayoutTest, RecordsMatchTheBlocksThatReadThem)
{
    for (const RecordBlock& record : recordBlocks())
        for (const Reader& reader : record.readers)
        {
            SCOPED_TRACE(std::string(reader.file) + " " + record.block);
            const BlockLayoutInfo* declared = layout(reader.file, reader.stage, record.block, reader.defines);
            ASSERT_NE(declared, nullptr);
            EXPECT_EQ(differences(record, *declared), "");
        }
}

// The check on a small block whose text drifts from its record: each drift is named.
TEST_F(BlockLayoutTest, ADriftedRecordFieldFails)
{
    const RecordBlock& record = recordBlocks().back(); // the cube filter's
    const std::string declaration = "uniform FilterCubemapParamsBuffer\n{\n    float filterFaceAsFloat;\n"
                                    "    float filterRoughness;\n    float filterScale;\n    float filterReserved;\n"
                                    "    int filterFace;\n    float filterMinAlpha;\n    float filterSourceMip;\n"
                                    "    uint filterTargetSize;\n";
    struct Case
    {
        const char* from;
        const char* to;
        const char* expected;
    };
    const Case cases[] = {
        {"", "", ""}, // as declared
        {"float filterRoughness;\n    float filterScale;", "float filterScale;\n    float filterRoughness;",
         "filterRoughness: offset, size or kind differ; filterScale: offset, size or kind differ; "}, // swapped
        {"int filterFace;", "uint filterFace;", "filterFace: offset, size or kind differ; "},         // retyped
        {"uint filterTargetSize;", "uint filterSize;",
         "filterTargetSize: not in the block; filterSize: no field fills it; "}, // renamed
        {"uint filterTargetSize;", "uint filterTargetSize;\n    float filterExtra;",
         "filterExtra: no field fills it; the block is larger than the record; "}, // added
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.to);
        std::string text = declaration;
        if (*c.from)
            text.replace(text.find(c.from), std::string(c.from).size(), c.to);
        const std::string use = "filterFaceAsFloat + filterRoughness + filterScale + float(filterFace) + "
                                "filterMinAlpha + filterSourceMip";
        const std::string source = "#version 460\nlayout(local_size_x = 1) in;\n" + text +
                                   "};\nbuffer Out { float o[]; };\nvoid main() { o[0] = " + use + "; }\n";
        const BlockLayoutInfo* declared =
            stages.text("drifted_filter", source, ShaderStageCompute, "FilterCubemapParamsBuffer");
        ASSERT_NE(declared, nullptr);
        EXPECT_EQ(differences(record, *declared), c.expected);
    }
}
