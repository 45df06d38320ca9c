/*
 * Records what the system plays and turns the newest samples into a spectrum. audioLoopbackStart
 * opens a device through miniaudio, whose thread then calls audioLoopbackCallback to fill the ring
 * buffer. On the reading side audioSpectrum copies samples out of the ring and passes them through
 * the window, the half-size complex FFT and the split into real bins. The window factors and
 * bit-reversal tables are built on first use and then shared. The MA_NO_ defines configure
 * miniaudio.h and must come before its include.
 */
#define MA_NO_ENCODING
#define MA_NO_GENERATION
#include <miniaudio.h>

#include "platform/audio_loopback.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kFftSize = kAudioSpectrumBins; // complex points of the half-size FFT
// Has to stay the base-2 logarithm of kFftSize, 2^9 = 512, because it selects the bit-reversal
// table.
constexpr uint32_t kFftBits = 9;

// The capture of the run. Its destructor runs at exit and stops the device thread before the ring buffer
// it writes is released.
struct Capture
{
    // The library's structs do not tell whether they were initialised; the flag beside each
    // decides whether it may be uninitialised.
    ma_context context;
    bool contextValid = false;
    ma_device device;
    bool deviceValid = false;
    std::unique_ptr<AudioRingBuffer> ring;

    ~Capture() { release(); }

    // The device goes before the context it was opened on. Clearing the flags makes a repeated
    // call do nothing, which matters because a failed start calls this and the destructor calls it
    // again. The ring is kept, so a second attempt can use it.
    void release()
    {
        if (deviceValid)
            ma_device_uninit(&device);
        deviceValid = false;
        if (contextValid)
            ma_context_uninit(&context);
        contextValid = false;
    }
};

Capture capture;

// Call it only once capture.ring exists, since the raw pointer is stored here for the callback.
// The callback relies on the float format and the two channels requested here.
ma_device_config captureConfig(ma_device_type type, const ma_device_id* source)
{
    ma_device_config config = ma_device_config_init(type);
    config.sampleRate = kSampleRate;
    config.capture.format = ma_format_f32;
    config.capture.channels = 2;
    config.capture.pDeviceID = source;
    config.dataCallback = audioLoopbackCallback;
    config.pUserData = capture.ring.get();
    return config;
}

bool openAndStart(const ma_device_config& config, std::string& error, const char* what)
{
    if (ma_device_init(&capture.context, &config, &capture.device) != MA_SUCCESS)
    {
        error = std::string(what) + " did not open";
        return false;
    }
    // Set before the start is tried, so that release() also closes a device that opened but did
    // not start.
    capture.deviceValid = true;
    if (ma_device_start(&capture.device) != MA_SUCCESS)
    {
        error = std::string(what) + " did not start";
        return false;
    }
    return true;
}

// The library offers loopback devices only on Windows: elsewhere the sound server's monitor source of the
// default output is the same signal.
bool openMonitorSource(std::string& error)
{
    // Naming a single backend rules out any other, so the pulse member of the device ids read
    // below is the valid one.
    const ma_backend pulse = ma_backend_pulseaudio;
    if (ma_context_init(&pulse, 1, nullptr, &capture.context) != MA_SUCCESS)
    {
        error = "no loopback device and no PulseAudio/PipeWire sound server";
        return false;
    }
    capture.contextValid = true;
    ma_device_info* sinks = nullptr;
    ma_device_info* sources = nullptr;
    ma_uint32 sinkCount = 0, sourceCount = 0;
    if (ma_context_get_devices(&capture.context, &sinks, &sinkCount, &sources, &sourceCount) != MA_SUCCESS)
    {
        error = "the sound server's devices could not be listed";
        return false;
    }
    const ma_device_info* sink = nullptr;
    for (ma_uint32 i = 0; i < sinkCount && !sink; ++i)
        if (sinks[i].isDefault)
            sink = &sinks[i];
    if (!sink)
    {
        error = "the sound server has no default output";
        return false;
    }
    // PulseAudio names a monitor after its sink: for a sink "out" the source is "out.monitor".
    const std::string monitor = std::string(sink->id.pulse) + ".monitor";
    for (ma_uint32 i = 0; i < sourceCount; ++i)
        if (monitor == sources[i].id.pulse)
        {
            // The config holds only a pointer to this id, so it must live until the device has
            // been initialised.
            const ma_device_id source = sources[i].id;
            return openAndStart(captureConfig(ma_device_type_capture, &source), error,
                                ("the monitor source " + monitor).c_str());
        }
    error = "the default output " + std::string(sink->id.pulse) + " has no monitor source";
    return false;
}

AudioRingBuffer* startCapture(std::string& error)
{
    if (ma_context_init(nullptr, 0, nullptr, &capture.context) != MA_SUCCESS)
    {
        error = "no audio backend";
        return nullptr;
    }
    capture.contextValid = true;
    // Written from the device's first callback on.
    capture.ring = std::make_unique<AudioRingBuffer>();
    bool started = openAndStart(captureConfig(ma_device_type_loopback, nullptr), error, "the loopback device");
    if (!started)
    {
        // The second attempt initialises the same context and device structs again, so the first
        // must be closed before it.
        capture.release();
        started = openMonitorSource(error);
    }
    if (started)
    {
        // A failed loopback attempt has left its message here even though the monitor source then
        // worked.
        error.clear();
        return capture.ring.get();
    }
    capture.release();
    capture.ring.reset();
    return nullptr;
}

// Forward radix-2 butterflies over data already in bit-reversed order. Twiddles come from the
// three-term recurrence cos((n+1)d) = 2 cos(d) cos(n d) - cos((n-1)d), seeded in double.
void fftButterflies(float* re, float* im)
{
    // Nine passes, with blocks of 2, 4, up to 512; each joins two neighbouring transforms of half
    // the length.
    for (uint32_t block = 2; block <= kFftSize; block *= 2)
    {
        const uint32_t half = block / 2;
        const double delta = 2.0 * std::numbers::pi / block;
        const float cos2 = float(std::cos(-2.0 * delta)), cos1 = float(std::cos(-delta));
        const float sin2 = float(std::sin(-2.0 * delta)), sin1 = float(std::sin(-delta));
        const float w = float(2.0 * std::cos(-delta));
        for (uint32_t start = 0; start < kFftSize; start += block)
        {
            // The seeds are the steps n = -2 and n = -1, so the first round yields cos 0 = 1 and
            // sin 0 = 0. Restarting them for each block keeps rounding errors from building up
            // across blocks. The factors are cos(n d) + i sin(n d), hence the negated imaginary
            // parts that the header describes.
            float ar2 = cos2, ar1 = cos1, ai2 = sin2, ai1 = sin1;
            for (uint32_t n = 0; n < half; ++n)
            {
                const float ar0 = w * ar1 - ar2;
                const float ai0 = w * ai1 - ai2;
                ar2 = ar1;
                ar1 = ar0;
                ai2 = ai1;
                ai1 = ai0;
                const uint32_t j = start + n, k = j + half;
                const float tr = ar0 * re[k] - ai0 * im[k];
                const float ti = ar0 * im[k] + ai0 * re[k];
                // Slot k is written first because it needs the old value of slot j.
                re[k] = re[j] - tr;
                im[k] = im[j] - ti;
                re[j] += tr;
                im[j] += ti;
            }
        }
    }
}
} // namespace

AudioRingBuffer* audioLoopbackStart(std::string& error)
{
    // Must be declared before the ring, whose initialiser writes into it.
    static std::string firstError;
    static AudioRingBuffer* const ring = startCapture(firstError);
    error = firstError;
    return ring;
}

void audioLoopbackCallback(ma_device* device, void*, const void* input, uint32_t frameCount)
{
    auto* ring = static_cast<AudioRingBuffer*>(device->pUserData);
    const float* in = static_cast<const float*>(input);
    if (!ring || !in)
        return;
    uint32_t w = ring->writeIndex.load(std::memory_order_relaxed); // only this thread writes it
    for (uint32_t f = 0; f < frameCount; ++f)
    {
        // Averaging keeps the mix within the range of its inputs: 0.5 and 0.3 give 0.4.
        ring->samples[w].store((in[2 * f] + in[2 * f + 1]) * 0.5f, std::memory_order_relaxed);
        w = (w + 1) % ring->capacity;
        ring->writeIndex.store(w, std::memory_order_release);
    }
}

void audioSpectrum(const AudioRingBuffer& ring, float bins[kAudioSpectrumBins])
{
    const uint32_t w = ring.writeIndex.load(std::memory_order_acquire);
    const uint32_t c = ring.capacity;
    float x[kAudioSpectrumSamples];
    // Adding the capacity before subtracting keeps the unsigned sum from wrapping below zero. With
    // w = 10 the first index is 10 + 65536 - 1024 = 64522 and the last is 65545 % 65536 = 9, the
    // newest sample.
    for (uint32_t i = 0; i < kAudioSpectrumSamples; ++i)
        x[i] = ring.samples[(w + c - kAudioSpectrumSamples + i) % c].load(std::memory_order_relaxed);
    float mean = 0.0f;
    audioPowerSpectrum(x, nullptr, bins, &mean);
    for (uint32_t k = 0; k < kAudioSpectrumBins; ++k)
        bins[k] = std::sqrt(bins[k]) * 0.5f;
}

void audioPowerSpectrum(const float samples[kAudioSpectrumSamples], float* magnitude, float power[kAudioSpectrumBins],
                        float* mean)
{
    float windowed[kAudioSpectrumSamples];
    // The window works in place, so a copy keeps the caller's samples unchanged.
    std::memcpy(windowed, samples, sizeof(windowed));
    audioHannWindow(windowed);
    float re[kAudioSpectrumBins], im[kAudioSpectrumBins];
    audioFftRealSplit(windowed, re, im);
    float sum = 0.0f;
    for (uint32_t k = 0; k < kAudioSpectrumBins; ++k)
    {
        power[k] = re[k] * re[k] + im[k] * im[k];
        if (magnitude)
            magnitude[k] = 2.0f * std::sqrt(power[k]);
        sum += power[k];
    }
    if (mean)
        *mean = sum / kAudioSpectrumBins;
}

void audioFftRealSplit(const float samples[kAudioSpectrumSamples], float re[kAudioSpectrumBins],
                       float im[kAudioSpectrumBins])
{
    float even[kFftSize], odd[kFftSize];
    // Even samples become the real parts and odd ones the imaginary parts, so 1024 real values fit
    // one 512-point transform.
    for (uint32_t n = 0; n < kFftSize; ++n)
    {
        even[n] = samples[2 * n];
        odd[n] = samples[2 * n + 1];
    }
    audioFft(even, odd, re, im);

    // Untangle the transforms of the even and odd samples into bins 1 .. 511 of the full-length transform.
    const double theta = std::numbers::pi / kFftSize;
    // This is cos(theta) - 1 in a form that keeps its precision for a small angle.
    const float wpr = float(-2.0 * std::sin(0.5 * theta) * std::sin(0.5 * theta));
    const float wpi = float(std::sin(theta));
    float wr = 1.0f + wpr, wi = wpi;
    // Bins k and 512 - k are computed together, as each needs the old values of both. The loop
    // ends with the pair 255 and 257; at bin 256 the formulas would return re and im unchanged.
    for (uint32_t k = 1; k < kFftSize / 2; ++k)
    {
        const uint32_t m = kFftSize - k;
        const float h1r = (re[k] + re[m]) / 2.0f;
        const float h1i = (im[k] - im[m]) / 2.0f;
        const float h2r = (im[k] + im[m]) / 2.0f;
        const float h2i = -(re[k] - re[m]) / 2.0f;
        re[k] = h1r + wr * h2r - wi * h2i;
        im[k] = h1i + wr * h2i + wi * h2r;
        re[m] = h1r - wr * h2r + wi * h2i;
        im[m] = -h1i + wr * h2i + wi * h2r;
        // Held back because the update of wi still needs the old wr.
        const float wrNext = wr + (wr * wpr - wi * wpi);
        wi = wi + (wi * wpr + wr * wpi);
        wr = wrNext;
    }
    // Bins 0 and 512 of a real signal have no imaginary part, so they share this slot. For 1024
    // samples of 1, re[0] and im[0] are both 512 and become 1024 and 0.
    const float dc = re[0];
    re[0] = dc + im[0];
    im[0] = dc - im[0];
}

// The outputs must not overlap the inputs: values are scattered to reversed positions and would
// overwrite samples not yet read.
void audioFft(const float* reIn, const float* imIn, float* reOut, float* imOut)
{
    const uint32_t* rev = audioBitReversalTables().table(kFftBits);
    for (uint32_t j = 0; j < kFftSize; ++j)
    {
        reOut[rev[j]] = reIn[j];
        imOut[rev[j]] = imIn ? imIn[j] : 0.0f;
    }
    fftButterflies(reOut, imOut);
}

void audioHannWindow(float samples[kAudioSpectrumSamples])
{
    // The factors, in double, are the same every call.
    static const std::array<double, kAudioSpectrumSamples> factors = []
    {
        std::array<double, kAudioSpectrumSamples> f;
        // The factor is 0 at both ends, i = 0 and i = 1023, and nearly 1 in the middle, which
        // softens the jump where the block is cut.
        for (uint32_t i = 0; i < kAudioSpectrumSamples; ++i)
            f[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (kAudioSpectrumSamples - 1));
        return f;
    }();
    for (uint32_t i = 0; i < kAudioSpectrumSamples; ++i)
        samples[i] = float(samples[i] * factors[i]);
}

const AudioBitReversal& audioBitReversalTables()
{
    static const AudioBitReversal tables = []
    {
        AudioBitReversal t;
        for (uint32_t bits = 1; bits <= 16; ++bits)
        {
            const uint32_t size = 1u << bits;
            t.tables[bits - 1] = std::make_unique<uint32_t[]>(size);
            for (uint32_t k = 0; k < size; ++k)
            {
                // Bit b moves to position bits - 1 - b: with 3 bits, k = 6 (110) gives 3 (011).
                uint32_t r = 0;
                for (uint32_t b = 0; b < bits; ++b)
                    r |= ((k >> b) & 1u) << (bits - 1 - b);
                t.tables[bits - 1][k] = r;
            }
        }
        return t;
    }();
    return tables;
}
