// Writes 16 RGBA blue-noise textures of 128 x 128 made by void-and-cluster, one independent rank
// map per channel, as LDR_RGBA_{0}.png into the given folder.
#include "platform/png_writer.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Must match the size that the PNG is encoded with; pixel p lies at column p % kSize and row p /
// kSize.
constexpr int kSize = 128;
constexpr int kCount = kSize * kSize;
constexpr int kRadius = 7; // the Gaussian is negligible beyond this
constexpr float kSigma = 1.5f;

// Orders the pixels of a tiling square so that the first r of them are spread evenly for any r.
// The energy of a pixel is the sum of Gaussian weights from the set pixels around it, so high
// energy marks a cluster and low energy a void. Use one object for one call of Ranks, which starts
// from an empty pattern.
class VoidAndCluster
{
  public:
    // Stores the 15 x 15 weights row by row, in the order in which Set walks them.
    explicit VoidAndCluster(uint32_t seed) : rng(seed), ones(kCount, 0), energy(kCount, 0.0f)
    {
        for (int dy = -kRadius; dy <= kRadius; ++dy)
            for (int dx = -kRadius; dx <= kRadius; ++dx)
                kernel.push_back(expf(-(dx * dx + dy * dy) / (2.0f * kSigma * kSigma)));
    }

    // Rank of every pixel, 0 .. kCount-1.
    std::vector<int> Ranks()
    {
        std::vector<int> rank(kCount, 0);
        // Initial pattern: a tenth of the pixels, relaxed until the tightest cluster is the largest void.
        const int initial = kCount / 10;
        std::uniform_int_distribution<int> pick(0, kCount - 1);
        // Counts only pixels newly set, so repeated picks do not leave the pattern short of its
        // 1638 pixels.
        for (int placed = 0; placed < initial;)
        {
            const int p = pick(rng);
            if (!ones[p])
            {
                Set(p, true);
                ++placed;
            }
        }
        // Moves one pixel at a time from the tightest cluster to the largest void. The pixel is
        // cleared before the void is sought, so its own weight does not count; if its old place is
        // then the largest void, the move would change nothing, and it is put back.
        for (;;)
        {
            const int cluster = Tightest();
            Set(cluster, false);
            const int gap = Largest();
            if (gap == cluster)
            {
                Set(cluster, true);
                break;
            }
            Set(gap, true);
        }
        // Both ranking passes start from this relaxed pattern, so it is saved together with its
        // matching energy.
        const std::vector<uint8_t> prototype = ones;
        const std::vector<float> prototypeEnergy = energy;
        // Removes the tightest pixel first and gives it the highest remaining rank, from 1637 down
        // to 0, so low ranks go to the pixels that stay longest.
        for (int r = initial - 1; r >= 0; --r)
        {
            const int p = Tightest();
            Set(p, false);
            rank[p] = r;
        }
        ones = prototype;
        energy = prototypeEnergy;
        // Continues from the restored pattern, filling the largest void with ranks 1638 to 16383.
        // Together the two passes use each rank once.
        for (int r = initial; r < kCount; ++r)
        {
            const int p = Largest();
            Set(p, true);
            rank[p] = r;
        }
        return rank;
    }

  private:
    // Keeps energy in step with ones: a change adds or subtracts the kernel around p. Call it only
    // when the state really changes, or the weights are counted twice.
    void Set(int p, bool on)
    {
        ones[p] = on;
        const float sign = on ? 1.0f : -1.0f;
        const int px = p % kSize, py = p / kSize;
        int k = 0;
        for (int dy = -kRadius; dy <= kRadius; ++dy)
        {
            // Adding kSize before the remainder keeps it non-negative: row 0 with dy = -7 becomes
            // 121. This wrap makes the pattern tile without a seam.
            const int y = (py + dy + kSize) % kSize;
            for (int dx = -kRadius; dx <= kRadius; ++dx, ++k)
                energy[y * kSize + (px + dx + kSize) % kSize] += sign * kernel[k];
        }
    }

    // Set pixel with the highest energy, or -1 if none is set; on a tie the lowest index wins.
    int Tightest() const
    {
        int best = -1;
        for (int p = 0; p < kCount; ++p)
            if (ones[p] && (best < 0 || energy[p] > energy[best]))
                best = p;
        return best;
    }

    // Clear pixel with the lowest energy, or -1 if all are set.
    int Largest() const
    {
        int best = -1;
        for (int p = 0; p < kCount; ++p)
            if (!ones[p] && (best < 0 || energy[p] < energy[best]))
                best = p;
        return best;
    }

    std::mt19937 rng;
    std::vector<uint8_t> ones;
    std::vector<float> energy;
    std::vector<float> kernel;
};

bool writeTexture(const std::string& folder, int index)
{
    std::vector<uint8_t> pixels(kCount * 4);
    for (int channel = 0; channel < 4; ++channel)
    {
        // Seeds run from 1000 to 1063, a different one for each channel of each texture.
        VoidAndCluster generator(uint32_t(1000 + index * 4 + channel));
        const std::vector<int> rank = generator.Ranks();
        for (int p = 0; p < kCount; ++p)
            pixels[p * 4 + channel] = uint8_t(rank[p] * 256 / kCount);
    }
    std::vector<uint8_t> png;
    if (!pngWriterEncode(pixels.data(), kSize, kSize, 4, png))
        return false;
    const std::string path = folder + "/LDR_RGBA_" + std::to_string(index) + ".png";
    FILE* f = fopen(path.c_str(), "wb");
    const bool ok = f && fwrite(png.data(), 1, png.size(), f) == png.size();
    if (f)
        fclose(f);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: blue_noise <folder>\n");
        return 1;
    }
    std::vector<std::thread> workers;
    // Uses char because vector<bool> packs its flags into shared words, which the threads could
    // not write independently.
    std::vector<char> ok(16, 0);
    // The index is captured by value, since the loop changes it while the threads run.
    for (int i = 0; i < 16; ++i)
        workers.emplace_back([&, i] { ok[i] = writeTexture(argv[1], i); });
    // Flags are read only after all workers have ended.
    for (auto& w : workers)
        w.join();
    for (int i = 0; i < 16; ++i)
        if (!ok[i])
        {
            fprintf(stderr, "blue_noise: cannot write texture %d into %s\n", i, argv[1]);
            return 1;
        }
    return 0;
}
