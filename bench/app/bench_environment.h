// The settings the app benches read from the environment.
#pragma once

#include <cstdlib>
#include <string>

inline std::string environmentOr(const char* name, const char* fallback)
{
    const char* value = getenv(name);
    return value && *value ? value : fallback;
}

// The last measured frame: QUORVANE_BENCH_FRAMES when it is past the first, else `fallback`.
inline int benchLastFrame(int first, int fallback)
{
    const int last = atoi(environmentOr("QUORVANE_BENCH_FRAMES", "0").c_str());
    return last > first ? last : fallback;
}
