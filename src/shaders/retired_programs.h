#pragma once
// Programs a node built for itself and then replaced by a rebuild: each is destroyed, and its files stop being
// watched, once no frame in flight can still record with it.
#include <cstdint>
#include <vector>

struct ShaderProgram;

// Frames a replaced resource outlives its replacement: the frames that may still be in flight.
inline constexpr uint32_t kReleaseDelayFrames = 3;

class RetiredPrograms
{
  public:
    RetiredPrograms() = default;
    RetiredPrograms(const RetiredPrograms&) = delete;
    RetiredPrograms& operator=(const RetiredPrograms&) = delete;
    ~RetiredPrograms() { release(true); }

    // Puts `built` in `slot`; the program the slot held is destroyed kReleaseDelayFrames frames later.
    void replace(ShaderProgram*& slot, ShaderProgram* built);
    // Destroys the programs no frame in flight can still use (all of them with `all`).
    void release(bool all = false);

  private:
    struct Entry
    {
        ShaderProgram* program;
        uint32_t frame;
    };
    std::vector<Entry> entries;
};
