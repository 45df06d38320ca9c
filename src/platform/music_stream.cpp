#define MINIAUDIO_IMPLEMENTATION
#define MA_NO_ENCODING
#define MA_NO_GENERATION
#include <miniaudio.h>

#include "platform/music_stream.h"

#include "platform/decoder_input.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace
{
struct Stream
{
    explicit Stream(std::string bytes) : input(std::move(bytes)) {}
    DecoderInput input; // the file, which the decoder reads in place
    ma_decoder decoder;
    uint32_t channels = 0;
    std::atomic<uint64_t> frame{0}; // next frame the output will play
    std::atomic<bool> playing{false};
    std::atomic<bool> ended{false}; // the decoder has no frames left at the current position
};

struct Output
{
    ma_context context;
    bool contextValid = false;
    ma_device device;
    bool deviceValid = false;
    bool nullOutput = false;
    uint32_t sampleRate = 44100;
    std::mutex mutex; // guards the decoders against the output thread
    std::vector<std::unique_ptr<Stream>> streams;
};

Output output;

Stream* streamOf(AudioStream handle)
{
    if (handle == 0 || handle > output.streams.size())
        return nullptr;
    return output.streams[handle - 1].get();
}

uint64_t bytesPerFrame(const Stream& s) { return uint64_t(s.channels) * sizeof(float); }

void mixCallback(ma_device* device, void* out, const void*, ma_uint32 frameCount)
{
    audioMix(static_cast<float*>(out), frameCount, device->playback.channels);
}

// The decoder reads the file through these rather than through its own memory reader, whose seek negates an offset
// that a file can make the most negative int.
ma_result readBytes(ma_decoder* decoder, void* out, size_t wanted, size_t* got)
{
    *got = static_cast<Stream*>(decoder->pUserData)->input.read(out, wanted);
    return *got == 0 && wanted > 0 ? MA_AT_END : MA_SUCCESS;
}

ma_result seekBytes(ma_decoder* decoder, ma_int64 offset, ma_seek_origin origin)
{
    const DecoderInput::Origin from = origin == ma_seek_origin_start     ? DecoderInput::Origin::Start
                                      : origin == ma_seek_origin_current ? DecoderInput::Origin::Current
                                                                         : DecoderInput::Origin::End;
    return static_cast<Stream*>(decoder->pUserData)->input.seek(offset, from) ? MA_SUCCESS : MA_BAD_SEEK;
}

// miniaudio's MS-ADPCM decoder takes a block's predictor before it checks it, and at its next read indexes its
// coefficient tables with it: a file whose block names one beyond them is refused before a frame is read. The decoder
// reads block after block from the start of the data to the end of the file; a block shorter than its own header
// never ends.
std::string adpcmProblem(const ma_decoder& decoder, std::string_view bytes)
{
    if (decoder.pBackendVTable != &g_ma_decoding_backend_vtable_wav)
        return {};
    const ma_dr_wav& wav = static_cast<const ma_wav*>(decoder.pBackend)->dr;
    if (wav.translatedFormatTag != MA_DR_WAVE_FORMAT_ADPCM)
        return {};
    constexpr uint32_t kPredictors = 7;
    const uint64_t header = 7 * uint64_t(wav.channels), block = wav.fmt.blockAlign;
    for (uint64_t at = wav.dataChunkDataPos; at + header <= bytes.size(); at += block)
    {
        for (uint32_t channel = 0; channel < wav.channels; ++channel)
            if (const uint8_t predictor = uint8_t(bytes[at + channel]); predictor >= kPredictors)
                return "its MS-ADPCM block at byte " + std::to_string(at) + " names predictor " +
                       std::to_string(predictor) + ", beyond the 7 there are";
        if (block < header)
            break;
    }
    return {};
}

// ALSA prints its own errors to the console when it has no card to open, so it is only asked when the
// kernel lists one; PulseAudio (and PipeWire through it) fails quietly.
std::vector<ma_backend> deviceBackends()
{
    std::vector<ma_backend> backends = {ma_backend_pulseaudio};
    std::ifstream cards("/proc/asound/cards");
    std::string first;
    if (cards && std::getline(cards, first) && first.find("no soundcards") == std::string::npos)
        backends.push_back(ma_backend_alsa);
    return backends;
}

bool openDevice(ma_context* context)
{
    ma_device_config config = ma_device_config_init(ma_device_type_playback);
    config.playback.format = ma_format_f32;
    config.playback.channels = 2;
    config.sampleRate = output.sampleRate;
    config.dataCallback = mixCallback;
    if (ma_device_init(context, &config, &output.device) != MA_SUCCESS)
        return false;
    output.deviceValid = true;
    return true;
}
} // namespace

void audioMix(float* target, uint32_t frameCount, uint32_t outChannels)
{
    std::lock_guard lock(output.mutex);
    float scratch[1024 * 8];
    for (auto& stream : output.streams)
    {
        // A stream at its end is not asked again until it is moved: a decoder at the end may still seek.
        if (!stream || !stream->playing.load() || stream->ended.load() || stream->input.wentRound())
            continue;
        const uint32_t channels = stream->channels;
        ma_uint32 done = 0;
        while (done < frameCount)
        {
            const ma_uint64 want = std::min<ma_uint64>(frameCount - done, sizeof(scratch) / sizeof(float) / channels);
            ma_uint64 got = 0;
            ma_decoder_read_pcm_frames(&stream->decoder, scratch, want, &got);
            if (got == 0)
            {
                // A decoder stopped by its budget has not played to the end: the stream is at fault.
                stream->ended = !stream->input.wentRound();
                break;
            }
            for (ma_uint64 f = 0; f < got; ++f)
                for (uint32_t c = 0; c < outChannels; ++c)
                    target[(done + f) * outChannels + c] += scratch[f * channels + (c % channels)];
            done += ma_uint32(got);
            stream->frame.fetch_add(got);
        }
    }
}

bool audioInit(uint32_t sampleRate)
{
    if (output.deviceValid)
        return true;
    output.sampleRate = sampleRate;
    // The output thread reads the streams: it must stop before they are destroyed, whichever way the
    // process ends.
    static const bool stopsAtExit = std::atexit(audioFree) == 0;
    (void)stopsAtExit;
    const std::vector<ma_backend> backends = deviceBackends();
    if (ma_context_init(backends.data(), ma_uint32(backends.size()), nullptr, &output.context) == MA_SUCCESS)
    {
        output.contextValid = true;
        if (openDevice(&output.context))
            return true;
        ma_context_uninit(&output.context);
        output.contextValid = false;
    }
    // No sound device: the null output keeps time like a real one.
    const ma_backend nullBackend = ma_backend_null;
    if (ma_context_init(&nullBackend, 1, nullptr, &output.context) != MA_SUCCESS)
        return false;
    output.contextValid = true;
    output.nullOutput = openDevice(&output.context);
    return output.nullOutput;
}

bool audioUsesNullOutput() { return output.nullOutput; }

AudioStream audioStreamCreateMemory(std::string bytes, std::string& problem)
{
    problem.clear();
    if (!output.deviceValid)
        problem = "no sound output is open";
    else if (bytes.empty())
        problem = "it is empty";
    if (!problem.empty())
        return 0;
    auto stream = std::make_unique<Stream>(std::move(bytes));
    const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, output.sampleRate);
    if (ma_decoder_init(readBytes, seekBytes, stream.get(), &config, &stream->decoder) != MA_SUCCESS)
    {
        problem = stream->input.wentRound() ? stream->input.wentRoundReason()
                                            : "it is not WAV, FLAC or MP3 sound that can be decoded";
        return 0;
    }
    if (problem = adpcmProblem(stream->decoder, stream->input.bytes()); !problem.empty())
    {
        ma_decoder_uninit(&stream->decoder);
        return 0;
    }
    stream->channels = stream->decoder.outputChannels;
    // Both checks ask the file's own decoder, at its own rate, as the resampler after it holds frames back at the end.
    ma_data_source* file = stream->decoder.pBackend;
    ma_uint64 length = 0;
    ma_uint32 channels = 0, rate = 0;
    ma_data_source_get_data_format(file, nullptr, &channels, &rate, nullptr, 0);
    std::vector<char> frame(size_t(std::max(channels, stream->channels)) * 8); // room for one frame of any format
    // A stream without a first frame ends before it starts.
    ma_uint64 first = 0;
    ma_data_source_read_pcm_frames(file, frame.data(), 1, &first);
    ma_decoder_seek_to_pcm_frame(&stream->decoder, 0);
    // A truncated file announces more sound than it holds: its last frame cannot be read.
    ma_uint64 last = 0;
    if (first > 0 && ma_data_source_get_length_in_pcm_frames(file, &length) == MA_SUCCESS && length > 0 && rate > 0)
    {
        if (ma_data_source_seek_to_pcm_frame(file, length - 1) == MA_SUCCESS)
            ma_data_source_read_pcm_frames(file, frame.data(), 1, &last);
        ma_decoder_seek_to_pcm_frame(&stream->decoder, 0);
    }
    if (first == 0 || stream->input.wentRound())
    {
        problem = stream->input.wentRound() ? stream->input.wentRoundReason() : "it holds no sound";
        ma_decoder_uninit(&stream->decoder);
        return 0;
    }
    if (length > 0 && rate > 0 && last == 0)
    {
        char text[96];
        snprintf(text, sizeof(text), "its sound ends before the %.1f seconds the file gives", double(length) / rate);
        problem = text;
    }
    // Playing from the start is a start of its own.
    stream->input.renew();
    std::lock_guard lock(output.mutex);
    output.streams.push_back(std::move(stream));
    return AudioStream(output.streams.size());
}

void audioStreamClose(AudioStream handle)
{
    std::lock_guard lock(output.mutex);
    if (Stream* s = streamOf(handle))
    {
        ma_decoder_uninit(&s->decoder);
        // The slot stays, empty: the handles of later streams are their places.
        output.streams[handle - 1].reset();
    }
}

void audioStart()
{
    if (output.deviceValid && !ma_device_is_started(&output.device))
        ma_device_start(&output.device);
}

void audioChannelPlay(AudioStream handle, bool restart)
{
    if (Stream* s = streamOf(handle))
    {
        if (restart)
            audioChannelSetPosition(handle, 0);
        s->playing = true;
    }
}

void audioChannelPause(AudioStream handle)
{
    if (Stream* s = streamOf(handle))
        s->playing = false;
}

uint64_t audioChannelGetPosition(AudioStream handle)
{
    Stream* s = streamOf(handle);
    return s ? s->frame.load() * bytesPerFrame(*s) : 0;
}

void audioChannelSetPosition(AudioStream handle, uint64_t bytes)
{
    Stream* s = streamOf(handle);
    if (!s)
        return;
    const uint64_t frame = bytes / bytesPerFrame(*s);
    std::lock_guard lock(output.mutex);
    s->input.renew();
    if (ma_decoder_seek_to_pcm_frame(&s->decoder, frame) == MA_SUCCESS)
    {
        s->frame = frame;
        s->ended = false;
    }
    // The seek is a start of its own, and so is playing on from there.
    s->input.renew();
}

std::string audioChannelFault(AudioStream handle)
{
    const Stream* s = streamOf(handle);
    return s ? s->input.wentRoundReason() : std::string();
}

bool audioChannelEnded(AudioStream handle)
{
    const Stream* s = streamOf(handle);
    return s && s->ended.load();
}

double audioChannelBytes2Seconds(AudioStream handle, uint64_t bytes)
{
    Stream* s = streamOf(handle);
    return s ? double(bytes / bytesPerFrame(*s)) / output.sampleRate : -1.0;
}

uint64_t audioChannelSeconds2Bytes(AudioStream handle, double seconds)
{
    Stream* s = streamOf(handle);
    if (!s || seconds <= 0.0)
        return 0;
    return uint64_t(seconds * output.sampleRate) * bytesPerFrame(*s);
}

void audioFree()
{
    if (output.deviceValid)
        ma_device_uninit(&output.device);
    output.deviceValid = false;
    for (auto& s : output.streams)
        if (s)
            ma_decoder_uninit(&s->decoder);
    output.streams.clear();
    if (output.contextValid)
        ma_context_uninit(&output.context);
    output.contextValid = false;
    output.nullOutput = false;
}
