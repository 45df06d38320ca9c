#pragma once
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

// A fresh temporary folder made current for the test; removed afterwards.
class ScopedTempDir
{
  public:
    ScopedTempDir() : previous(std::filesystem::current_path())
    {
        char pattern[] = "/tmp/quorvane_test_XXXXXX";
        path = mkdtemp(pattern);
        std::filesystem::current_path(path);
    }
    ~ScopedTempDir()
    {
        std::filesystem::current_path(previous);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;

  private:
    std::filesystem::path previous;
};

inline std::string readTextFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeTextFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A 16-bit stereo sine tone as a WAV file.
inline void writeTone(const std::string& path, uint32_t rate, double seconds)
{
    const uint32_t frames = uint32_t(rate * seconds);
    const uint32_t dataBytes = frames * 4;
    std::string wav = "RIFF";
    auto u32 = [&wav](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&wav](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    u32(36 + dataBytes);
    wav += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    wav += "data";
    u32(dataBytes);
    for (uint32_t i = 0; i < frames; ++i)
    {
        const int16_t s = int16_t(8000 * sin(i * 2 * M_PI * 440.0 / rate));
        u16(uint16_t(s));
        u16(uint16_t(s));
    }
    writeTextFile(path, wav);
}

// Ends the test binary with a failure line when the scope is still running after the limit: a call that waits for
// good fails its test instead of stalling the run. The limit is generous; it is no measure of speed.
class HangLimit
{
  public:
    HangLimit(std::chrono::seconds limit, std::string what)
        : watcher(
              [this, limit, what = std::move(what)]
              {
                  std::unique_lock lock(mutex);
                  if (!ended.wait_for(lock, limit, [this] { return done; }))
                  {
                      fprintf(stderr, "Still running after %lld s: %s\n", (long long)limit.count(), what.c_str());
                      fflush(stderr);
                      _exit(1);
                  }
              })
    {
    }
    ~HangLimit()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_one();
        watcher.join();
    }
    HangLimit(const HangLimit&) = delete;
    HangLimit& operator=(const HangLimit&) = delete;

  private:
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watcher;
};
