#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Capture of the system's audio output and the magnitude spectrum of its newest samples.
// The capture thread writes the ring buffer; the main thread reads its power per bin; neither waits.

struct ma_device;

constexpr uint32_t kAudioRingCapacity = 65536;
constexpr uint32_t kAudioSpectrumBins = 512;
constexpr uint32_t kAudioSpectrumSamples = 1024;

struct AudioRingBuffer
{
    uint32_t capacity = kAudioRingCapacity;
    // Next slot to write. The writer stores a sample before it publishes the advanced index (release);
    // the reader takes the index once (acquire) and reads the slots before it.
    std::atomic<uint32_t> writeIndex{0};
    // Mono samples, zero until written. A slot overwritten during a read may give the newer sample.
    std::unique_ptr<std::atomic<float>[]> samples { new std::atomic<float>[ kAudioRingCapacity ]() };
};

// One capture attempt per process: later calls return what the first one gave. Tries the library's
// loopback device first, then the monitor source of the default PulseAudio/PipeWire sink. On failure
// returns null and says why in one line in `error`; the capture then stays off for the run. A running
// capture is stopped when the process exits, before its ring buffer goes away.
AudioRingBuffer* audioLoopbackStart(std::string& error);

// The capture device's data callback: interleaved stereo floats, mixed to mono into the ring buffer held
// in the device's user data. The output buffer is not touched.
void audioLoopbackCallback(ma_device* device, void* output, const void* input, uint32_t frameCount);

// 512 bins of the newest 1024 samples: sqrt(power) * 0.5, bin k covering k * 44100 / 1024 Hz.
void audioSpectrum(const AudioRingBuffer& ring, float bins[kAudioSpectrumBins]);

// Hann window, real FFT and power per bin of 1024 samples. `magnitude` (2 sqrt(power)) may be null.
void audioPowerSpectrum(const float samples[kAudioSpectrumSamples], float* magnitude, float power[kAudioSpectrumBins],
                        float* mean);

// Real FFT of 1024 samples through a 512-point complex FFT and a split pass: for k = 1 .. 511, re[k] and
// -im[k] are the real and imaginary parts of bin k; re[0] holds bin 0 and im[0] bin 512.
void audioFftRealSplit(const float samples[kAudioSpectrumSamples], float re[kAudioSpectrumBins],
                       float im[kAudioSpectrumBins]);

// Forward complex FFT of 512 points; a null `imIn` stands for zeros.
void audioFft(const float* reIn, const float* imIn, float* reOut, float* imOut);

// sample[i] *= 0.5 - 0.5 cos(2 pi i / 1023), in place.
void audioHannWindow(float samples[kAudioSpectrumSamples]);

// Table b (1 .. 16) holds 2^b entries, entry k being k with its b low bits reversed. Built once.
struct AudioBitReversal
{
    const uint32_t* table(uint32_t bits) const { return tables[bits - 1].get(); }
    std::unique_ptr<uint32_t[]> tables[16];
};
const AudioBitReversal& audioBitReversalTables();
