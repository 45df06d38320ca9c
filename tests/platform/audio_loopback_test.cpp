/*
 * Drives the audio loopback code without sound hardware. Test signals are functions from a frame
 * index to a sample; capture() feeds them through the real callback into a ring, and
 * audioSpectrum() turns the newest samples of that ring into bins. The bins are compared with a
 * slow double precision DFT of the same samples or with values known from theory. The write index
 * is the state that ties the steps together, so tests set it before capturing to place the window
 * where they want it. The last tests run a miniaudio null device and the real start call.
 */
#define MA_NO_ENCODING
#define MA_NO_GENERATION
#include <miniaudio.h>

#include "platform/audio_loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

namespace
{
using Channel = std::function<float(uint32_t)>;
constexpr double kPi = std::numbers::pi;

// Sampled at 44100 Hz with the phase in radians. Parameters are captured by value, so the returned
// function stays usable after this call ends.
Channel sine(double hz, double phase, double amplitude = 1.0)
{
    return [=](uint32_t i) { return float(amplitude * std::sin(2.0 * kPi * hz * i / 44100.0 + phase)); };
}

Channel constant(float c)
{
    return [=](uint32_t) { return c; };
}

// Deterministic noise in [-1, 1).
Channel noise(uint32_t seed)
{
    // The value depends on the seed and frame index alone, with no running state. A test can
    // therefore ask for any frame again, in any order, when it builds its expected window.
    return [=](uint32_t i)
    {
        uint32_t h = (i + 1) * 2654435761u ^ seed;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        return float(h) / 2147483648.0f - 1.0f;
    };
}

// Hands `frames` interleaved stereo frames to the capture callback in device-sized chunks.
void capture(AudioRingBuffer& ring, const Channel& left, const Channel& right, uint32_t frames)
{
    // The device is never initialised or started. It is zeroed and carries just the ring in
    // pUserData, as the callback is called directly on this thread.
    ma_device device;
    std::memset(&device, 0, sizeof(device));
    device.pUserData = &ring;
    std::vector<float> chunk;
    for (uint32_t done = 0; done < frames;)
    {
        // 441 frames are 10 ms at 44100 Hz. A capture of 1024 frames arrives as 441, 441 and 142,
        // so the callback also meets a short last chunk.
        const uint32_t count = std::min(frames - done, 441u);
        chunk.resize(2 * count);
        for (uint32_t f = 0; f < count; ++f)
        {
            // The signal index runs on across chunks; restarting it at zero would put a phase jump
            // at each chunk border.
            chunk[2 * f] = left(done + f);
            chunk[2 * f + 1] = right(done + f);
        }
        audioLoopbackCallback(&device, nullptr, chunk.data(), count);
        done += count;
    }
}

// The bins computed the plain way: Hann window (1023 in the denominator), 1024-point DFT, |X[k]| / 2, with bin 0
// holding bins 0 and 512 together.
std::vector<double> plainDftBins(const std::vector<float>& newest)
{
    const size_t n = newest.size();
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = newest[i] * (0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(n - 1)));
    auto bin = [&](size_t k)
    {
        // k * i is reduced modulo n because the exponential repeats every n steps, which keeps the
        // angle within one turn. For k = 512, i = 3, n = 1024, 1536 becomes 512, an angle of -pi.
        std::complex<double> sum = 0.0;
        for (size_t i = 0; i < n; ++i)
            sum += x[i] * std::polar(1.0, -2.0 * kPi * double(k * i % n) / double(n));
        return sum;
    };
    std::vector<double> bins(n / 2);
    for (size_t k = 1; k < n / 2; ++k)
        bins[k] = std::abs(bin(k)) / 2.0;
    // For real input bins 0 and n / 2 have no imaginary part, so one complex slot can hold both as
    // its two components. The hypot gives the magnitude of that shared slot.
    bins[0] = std::hypot(bin(0).real(), bin(n / 2).real()) / 2.0;
    return bins;
}

std::vector<float> spectrumOf(const AudioRingBuffer& ring)
{
    std::vector<float> bins(kAudioSpectrumBins);
    audioSpectrum(ring, bins.data());
    return bins;
}

// Bin indices ordered by falling value.
std::vector<size_t> strongestBins(const std::vector<float>& bins, size_t count)
{
    std::vector<size_t> order(bins.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Only the first `count` places get sorted, so count must not exceed the number of bins. Equal
    // bins may come out in either order.
    std::partial_sort(order.begin(), order.begin() + count, order.end(),
                      [&](size_t a, size_t b) { return bins[a] > bins[b]; });
    order.resize(count);
    return order;
}
} // namespace

TEST(AudioSpectrum, MatchesAPlainDftOfTheNewestWindowedSamples)
{
    struct Case
    {
        const char* name;
        Channel left, right;
        uint32_t startIndex; // ring write index before the capture
        uint32_t frames;
    } cases[] = {
        {"1 kHz sine", sine(1000, 0.0), sine(1000, 0.0), 0, 1024},
        {"1 kHz sine, other phase", sine(1000, 1.1), sine(1000, 1.1), 0, 3000},
        {"1 kHz sine, third phase", sine(1000, 2.6), sine(1000, 2.6), 0, 1500},
        {"constant", constant(0.5f), constant(0.5f), 0, 1024},
        {"negative constant", constant(-0.25f), constant(-0.25f), 0, 1024},
        {"noise", noise(7), noise(99), 0, 1024},
        {"two tones across the wrap", sine(440, 0.3, 0.5), sine(6000, 0.0, 0.25), 65000, 2000},
        {"silence", constant(0.0f), constant(0.0f), 0, 1024},
        {"opposite phase", sine(1000, 0.4), sine(1000, 0.4 + kPi), 0, 1024},
        {"fewer samples than the window", noise(3), noise(5), 0, 300},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioRingBuffer ring;
        ring.writeIndex = c.startIndex;
        capture(ring, c.left, c.right, c.frames);
        // The index wraps at the capacity. With 65536 slots, starting at 65000 and adding 2000
        // frames ends at 1464.
        ASSERT_EQ(ring.writeIndex.load(), (c.startIndex + c.frames) % kAudioRingCapacity);

        // Slots never written read as zero.
        std::vector<float> newest(kAudioSpectrumSamples, 0.0f);
        // Filled from the end backwards, the newest frame in the last slot, as the average of both
        // channels. With 300 frames the first 724 of 1024 slots keep their zeros.
        for (uint32_t i = 0; i < std::min(c.frames, kAudioSpectrumSamples); ++i)
        {
            const uint32_t f = c.frames - 1 - i;
            newest[kAudioSpectrumSamples - 1 - i] = (c.left(f) + c.right(f)) * 0.5f;
        }
        const std::vector<double> expected = plainDftBins(newest);
        const std::vector<float> bins = spectrumOf(ring);
        // The float twiddle recurrences leave a noise floor near 1e-4 of the peak.
        const double peak = *std::max_element(expected.begin(), expected.end());
        // The tolerance grows with the peak because the float error does. The fixed 1e-5 keeps it
        // above zero for silence, whose peak is 0.
        for (size_t k = 0; k < bins.size(); ++k)
            ASSERT_NEAR(bins[k], expected[k], 1e-5 + 2e-4 * peak) << "bin " << k;
    }
}

TEST(AudioSpectrum, ShapesOfKnownSignals)
{
    // A 1 kHz sine of amplitude 1 peaks in bin 23 (23 * 43.07 Hz), then 24, then 22, whatever its phase.
    for (double phase : {0.0, 0.7, 1.9, 3.0, 4.4})
    {
        AudioRingBuffer ring;
        capture(ring, sine(1000, phase), sine(1000, phase), 4096);
        const std::vector<float> bins = spectrumOf(ring);
        EXPECT_EQ(strongestBins(bins, 3), (std::vector<size_t>{23, 24, 22})) << "phase " << phase;
        // A tone exactly on a bin would give 511.5 / 4 = 127.9. 1 kHz lies at 1000 / 43.07 = 23.22
        // bins, and being 0.22 off centre costs about 3 percent.
        EXPECT_NEAR(bins[23], 123.94, 0.05) << "phase " << phase;
    }

    // Silence, and channels that cancel in the mono mix, give exact zeros (after an older tone).
    const Channel tone = sine(1000, 0.3);
    // Holds `tone` by reference, which is fine as both live until the test ends. The mix of s and
    // -s is exactly zero, so the check below needs no tolerance.
    const Channel inverted = [&](uint32_t i) { return -tone(i); };
    for (const auto& [left, right] : {std::pair{constant(0.0f), constant(0.0f)}, std::pair{tone, inverted}})
    {
        AudioRingBuffer ring;
        capture(ring, tone, tone, 1024);
        // A full window of 1024 frames, so none of the older tone is left among the samples the
        // spectrum reads.
        capture(ring, left, right, 1024);
        for (float bin : spectrumOf(ring))
            ASSERT_EQ(bin, 0.0f);
    }

    // A constant: bin 0 is the window's sum (511.5) times |c| / 2; bin 1 gets the window's own leak
    // (about half of bin 0), the bins from 2 up stay near zero.
    for (float c : {1.0f, -0.5f, 0.125f})
    {
        // The bins are magnitudes, so the sign of c is lost: -0.5 gives 127.875 in bin 0.
        AudioRingBuffer ring;
        capture(ring, constant(c), constant(c), 1024);
        const std::vector<float> bins = spectrumOf(ring);
        EXPECT_NEAR(bins[0], 255.75 * std::fabs(c), 1e-3);
        for (size_t k = 2; k < bins.size(); ++k)
            ASSERT_LT(bins[k], 4e-4 * bins[0]) << "c " << c << " bin " << k;
    }
}

TEST(AudioSpectrum, AWindowAcrossTheRingsWrapHasNoSeam)
{
    const Channel left = noise(11), right = sine(2500, 0.2);
    AudioRingBuffer straight, wrapped;
    capture(straight, left, right, 1024);
    // In a ring of 65536 slots these starts leave 512 slots, 1 slot and exactly 1024 slots before
    // the end. The last case fills the ring to its end without splitting the window.
    for (uint32_t start : {65535u - 511u, 65535u, 0u + 65536u - 1024u})
    {
        wrapped.writeIndex = start;
        capture(wrapped, left, right, 1024);
        // Compared exactly: the same samples in the same order go through the same arithmetic,
        // wherever they lie in the ring.
        EXPECT_EQ(spectrumOf(wrapped), spectrumOf(straight)) << "start " << start;
    }
}

TEST(AudioSpectrum, BitReversalTables)
{
    const AudioBitReversal& tables = audioBitReversalTables();
    EXPECT_EQ(&tables, &audioBitReversalTables()) << "built once";
    // Reversal is within the given width: 6 in 3 bits is 110 and becomes 011, or 3, while 3 in 9
    // bits becomes 110000000, or 384.
    struct Case
    {
        uint32_t bits, index, reversed;
    } cases[] = {{1, 1, 1},   {3, 1, 4},     {3, 6, 3},      {9, 1, 256},
                 {9, 3, 384}, {9, 511, 511}, {16, 1, 32768}, {16, 0x1234, 0x2c48}};
    for (const Case& c : cases)
        EXPECT_EQ(tables.table(c.bits)[c.index], c.reversed) << c.bits << " bits, " << c.index;
}

TEST(AudioLoopback, NullCaptureDeviceFeedsTheRingWhileTheMainThreadReadsBins)
{
    AudioRingBuffer ring;
    capture(ring, sine(1000, 0.0), sine(1000, 0.0), 4096); // an older tone the silent capture must replace
    const uint32_t before = ring.writeIndex.load();
    // Proves that the tone is visible first; otherwise the zeros awaited below could come from a
    // ring that never held a signal.
    ASSERT_GT(spectrumOf(ring)[23], 100.0f);

    ma_context context;
    const ma_backend nullBackend = ma_backend_null;
    ASSERT_EQ(ma_context_init(&nullBackend, 1, nullptr, &context), MA_SUCCESS);
    ma_device_config config = ma_device_config_init(ma_device_type_capture);
    // Format and channel count must match what the callback is given in capture(): interleaved
    // stereo floats.
    config.sampleRate = 44100;
    config.capture.format = ma_format_f32;
    config.capture.channels = 2;
    config.dataCallback = audioLoopbackCallback;
    config.pUserData = &ring;
    ma_device device;
    ASSERT_EQ(ma_device_init(&context, &config, &device), MA_SUCCESS);
    ASSERT_EQ(ma_device_start(&device), MA_SUCCESS);

    // The null device delivers silence in real time; bins read meanwhile must turn to zero once 1024
    // silent samples have arrived.
    uint32_t reads = 0;
    bool silent = false;
    // Bounds the wait, so a device that delivers nothing fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!silent && std::chrono::steady_clock::now() < deadline)
    {
        const std::vector<float> bins = spectrumOf(ring);
        ++reads;
        silent = std::all_of(bins.begin(), bins.end(), [](float b) { return b == 0.0f; });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The device goes before the context it was made from. Its thread has ended once this returns,
    // so the write index read below no longer moves and the ring can be destroyed.
    ma_device_uninit(&device);
    ma_context_uninit(&context);
    EXPECT_TRUE(silent) << "after " << reads << " reads";
    // Adding the capacity before subtracting keeps the unsigned difference from going below zero
    // when the index has wrapped past `before`.
    EXPECT_GE((ring.writeIndex.load() + kAudioRingCapacity - before) % kAudioRingCapacity, kAudioSpectrumSamples);
}

TEST(AudioLoopback, StartIsOneAttemptAndFailsWithOneLine)
{
    std::string error;
    AudioRingBuffer* ring = audioLoopbackStart(error);
    if (ring)
        EXPECT_TRUE(error.empty()) << error; // a machine with a sound server
    else
    {
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    // The second call has to give the same ring and message as the first. The preset text shows
    // that it writes the error string on success too, where it must end up empty.
    std::string again = "unchanged";
    EXPECT_EQ(audioLoopbackStart(again), ring);
    EXPECT_EQ(again, error);
}
