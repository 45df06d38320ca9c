// A chain of 40 diamonds of "Geometry: Rebuild Normals" (a node feeds two nodes, both feed the next node's "obj")
// between tessil_subdivide's "Coarse" and its "Smooth", recorded to frame 4, beside tessil_subdivide as it is, on a
// private X server: the wall and CPU seconds from the launch to frame 4 and the peak resident memory then. The sides
// take turns, A B A B, over QUORVANE_BENCH_ROUNDS rounds (default 2), after one unmeasured run that fills the shared
// shader cache; the figures are the medians, the ratios those of the chain to the sample, pair by pair. A change at
// the top of the chain reaches each of its 121 nodes once: its cost grows with the nodes, not with the paths (2^40).
#include "bench_environment.h"
#include "recorder_run.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
constexpr int kDiamonds = 40;
constexpr int kLastFrame = 4;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

const nlohmann::json* entryNamed(const nlohmann::json& components, const std::string& name)
{
    for (const nlohmann::json& entry : components)
        if (entry.value("name", "") == name)
            return &entry;
    return nullptr;
}

// The chain, each node a copy of the sample's "Normals" with ids above the file's.
bool addDiamonds(nlohmann::json& graph)
{
    nlohmann::json& components = graph["components"];
    const nlohmann::json* normals = entryNamed(components, "Normals");
    const nlohmann::json* coarse = entryNamed(components, "Coarse");
    if (!normals || !coarse || !entryNamed(components, "Smooth"))
        return false;
    const nlohmann::json pattern = *normals;
    int64_t id = 0;
    uint64_t uuid = 0;
    for (const nlohmann::json& entry : components)
    {
        id = std::max(id, entry.value("id", int64_t(0)));
        for (const nlohmann::json& output : entry.value("outputs", nlohmann::json::array()))
            id = std::max(id, output.value("id", int64_t(0)));
        uuid = std::max(uuid, entry.value("uuid", uint64_t(0)));
    }
    auto add = [&](const std::string& name, std::vector<int64_t> from, float x, float y)
    {
        nlohmann::json node = pattern;
        node["id"] = ++id;
        node["outputs"] = {{{"id", ++id}}};
        node["uuid"] = ++uuid;
        node["name"] = name;
        node["variables"]["branch_name"] = name;
        node["inputs"] = {{{"name", "obj"}, {"outputs", from}}};
        node["visual"] = {{"position", {{"x", x}, {"y", y}}}};
        components.push_back(node);
        return id;
    };
    int64_t top = add("Diamond 0", {(*coarse)["outputs"][0]["id"].get<int64_t>()}, 1200, 0);
    for (int i = 1; i <= kDiamonds; ++i)
    {
        const float x = 1200.0f + 200.0f * float(i);
        const int64_t left = add(fmt::format("Diamond {0} a", i), {top}, x, -60);
        const int64_t right = add(fmt::format("Diamond {0} b", i), {top}, x, 60);
        top = add(fmt::format("Diamond {0}", i), {left, right}, x + 100.0f, 0);
    }
    for (nlohmann::json& entry : components)
        if (entry.value("name", "") == "Smooth")
            for (nlohmann::json& input : entry["inputs"])
                if (input.value("name", "") == "obj")
                    input["outputs"] = {top};
    return true;
}

// From the launch to frame 4: wall and CPU seconds, and the peak memory then.
std::string toFrame4(const std::string& assets, const std::string& display, const std::string& cache,
                     RecorderFigures& figures)
{
    RecorderFigures start, between;
    const std::string error = measureRecorder(QV_QUORVANE, assets, {"-project", "tessil_subdivide"}, display, 0,
                                              kLastFrame, start, between, cache);
    figures = {start.cpuSeconds + between.cpuSeconds, start.wallSeconds + between.wallSeconds, between.peakResidentMiB};
    return error;
}

void diamondChain(benchmark::State& state)
{
    static XvfbServer xvfb;
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / fmt::format("quorvane_diamond_chain_bench_{}", getpid());
    const std::string chained = editedAssets(folder / "assets", "tessil_subdivide", addDiamonds);
    if (chained.empty())
    {
        state.SkipWithError("tessil_subdivide has no Coarse, Normals and Smooth");
        return;
    }
    const std::string cache = (folder / "cache").string();
    const int rounds = std::clamp(atoi(environmentOr("QUORVANE_BENCH_ROUNDS", "2").c_str()), 1, 20);
    std::vector<RecorderFigures> chain, sample;
    for (auto _ : state)
    {
        RecorderFigures warm;
        std::string error = toFrame4(QV_ASSETS, xvfb.display, cache, warm);
        for (int round = 0; round < rounds && error.empty(); ++round)
        {
            error = toFrame4(chained, xvfb.display, cache, chain.emplace_back());
            if (error.empty())
                error = toFrame4(QV_ASSETS, xvfb.display, cache, sample.emplace_back());
        }
        if (!error.empty())
        {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(chain.back().wallSeconds);
    }
    fs::remove_all(folder);
    if (sample.size() != chain.size() || chain.empty())
        return;
    auto of = [](const std::vector<RecorderFigures>& runs, double RecorderFigures::*member)
    {
        std::vector<double> values;
        for (const RecorderFigures& run : runs)
            values.push_back(run.*member);
        return median(values);
    };
    auto ratio = [&](double RecorderFigures::*member)
    {
        std::vector<double> values;
        for (size_t i = 0; i < chain.size(); ++i)
            values.push_back(chain[i].*member / sample[i].*member);
        return median(values);
    };
    state.counters["chain_wall_s"] = of(chain, &RecorderFigures::wallSeconds);
    state.counters["chain_cpu_s"] = of(chain, &RecorderFigures::cpuSeconds);
    state.counters["chain_peak_MiB"] = of(chain, &RecorderFigures::peakResidentMiB);
    state.counters["sample_wall_s"] = of(sample, &RecorderFigures::wallSeconds);
    state.counters["sample_cpu_s"] = of(sample, &RecorderFigures::cpuSeconds);
    state.counters["sample_peak_MiB"] = of(sample, &RecorderFigures::peakResidentMiB);
    state.counters["ratio_wall"] = ratio(&RecorderFigures::wallSeconds);
    state.counters["ratio_cpu"] = ratio(&RecorderFigures::cpuSeconds);
    state.counters["ratio_peak"] = ratio(&RecorderFigures::peakResidentMiB);
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    state.counters["load"] = load;
}

BENCHMARK(diamondChain)->Name("DiamondChain/40")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
} // namespace
