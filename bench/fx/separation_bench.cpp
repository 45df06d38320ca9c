// Mesh piece separation of a closed 100,000-face mesh (a torus of 250 x 200 quads), measured side by side with
// building its edge map alone: the search, the separated mesh and its upload against the adjacency they need.
#include "core/log.h"
#include "engine/api/grd_context.h"
#include "engine/api/vulkan_init.h"
#include "fx/geometry/mesh_piece_separation.h"
#include "scene/geometry_information.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace
{
constexpr uint32_t kAround = 250, kAcross = 200; // 2 x 250 x 200 = 100,000 faces

GeometryInformation* makeTorus()
{
    logSetConsoleEcho(false);
    vulkanInit({});
    // There is one vertex for each of the 50,000 grid crossings and none is doubled at the seams,
    // so the mesh can only close through shared indices.
    GeometryInformation* torus = geometryCreate(kAround * kAcross, 1, 1024, 1, {vtxCoordsDesc});
    for (uint32_t i = 0; i < kAround; ++i)
        for (uint32_t j = 0; j < kAcross; ++j)
        {
            // Both angles stop one step short of a full turn: the last i gives 249/250 of the
            // circle, because a full turn would repeat the points of i = 0. The tube has radius 1
            // and its centre runs at radius 2.
            const float u = 6.2831853f * float(i) / kAround, v = 6.2831853f * float(j) / kAcross;
            const float p[3] = {(2 + std::cos(v)) * std::cos(u), std::sin(v), (2 + std::cos(v)) * std::sin(u)};
            memcpy(geometryAttributeElement(torus, GeometrySlotCoords, i * kAcross + j), p, 12);
        }
    Surface* surface = torus->surfaces[0];
    surfaceReserveTriangles(surface, 2 * kAround * kAcross);
    uint32_t t = 0;
    for (uint32_t i = 0; i < kAround; ++i)
        for (uint32_t j = 0; j < kAcross; ++j)
        {
            // The modulo joins the last ring and column to the first. At i = 249 and j = 199 the
            // corners are a = 49,999, b = 199, c = 49,800 and d = 0.
            const uint32_t a = i * kAcross + j, b = ((i + 1) % kAround) * kAcross + j;
            const uint32_t c = i * kAcross + (j + 1) % kAcross, d = ((i + 1) % kAround) * kAcross + (j + 1) % kAcross;
            // The two triangles run along their common edge b-c in opposite directions, which
            // keeps the winding consistent over the quad.
            const uint32_t quad[6] = {a, b, c, c, b, d};
            memcpy(surfaceTrianglePtr(surface, t), quad, sizeof(quad));
            t += 2;
        }
    return torus;
}

GeometryInformation* torus()
{
    static GeometryInformation* shared = makeTorus();
    return shared;
}

void SeparationEdgeMap100000Faces(benchmark::State& state)
{
    // Collected once before the loop, so that gathering the faces is not part of the edge map's
    // time.
    const SeparationFaces faces = separationFacesOf(torus());
    for (auto _ : state)
    {
        // The map is destroyed at the end of each pass, so its release is timed along with its
        // construction.
        const SeparationEdgeMap edges = separationBuildEdgeMap(faces);
        benchmark::DoNotOptimize(edges.edgeCount());
    }
}
BENCHMARK(SeparationEdgeMap100000Faces)->Unit(benchmark::kMillisecond);

void Separate100000Faces(benchmark::State& state)
{
    GeometryInformation* source = torus();
    for (auto _ : state)
    {
        // Here the faces are gathered again in each pass, so their cost counts, unlike in the edge
        // map benchmark.
        GeometryInformation* separated =
            separationBuildGeometry(source, separationFaceValues(separationFacesOf(source), 0));
        benchmark::DoNotOptimize(separated);
        state.PauseTiming();
        geometryDestroy(separated);
        GFXAPI::GetDeviceContext().beginNextFrame();
        state.ResumeTiming();
    }
}
BENCHMARK(Separate100000Faces)->Unit(benchmark::kMillisecond);
} // namespace
