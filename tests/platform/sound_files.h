#pragma once
// FLAC, MP3 and MS-ADPCM files of any length, written by the tests themselves: formats the music decoder reads besides
// plain WAV, laid out as an encoder lays them out (a FLAC stream of fixed-size frames without a seek table, an MP3
// stream of constant-rate frames, ADPCM blocks of 256 bytes), so that decoders read, seek and measure them as they do
// real files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace sound_files
{
class BitWriter
{
  public:
    void put(uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
        {
            byte = uint8_t(byte << 1 | ((value >> i) & 1));
            if (++used == 8)
            {
                bytes += char(byte);
                byte = 0;
                used = 0;
            }
        }
    }
    std::string bytes;

  private:
    uint8_t byte = 0;
    int used = 0;
};

inline uint8_t crc8(const std::string& bytes, size_t from)
{
    uint8_t crc = 0;
    for (size_t i = from; i < bytes.size(); ++i)
    {
        crc ^= uint8_t(bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

inline uint16_t crc16(const std::string& bytes, size_t from)
{
    uint16_t crc = 0;
    for (size_t i = from; i < bytes.size(); ++i)
    {
        crc ^= uint16_t(uint8_t(bytes[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// FLAC's "UTF-8" coding of a frame number.
inline void putFrameNumber(BitWriter& out, uint32_t n)
{
    if (n < 0x80)
        out.put(n, 8);
    else if (n < 0x800)
    {
        out.put(0xC0 | n >> 6, 8);
        out.put(0x80 | (n & 0x3F), 8);
    }
    else
    {
        out.put(0xE0 | n >> 12, 8);
        out.put(0x80 | ((n >> 6) & 0x3F), 8);
        out.put(0x80 | (n & 0x3F), 8);
    }
}
} // namespace sound_files

// A 16-bit stereo sine tone as a FLAC stream: frames of 4096 samples, stored verbatim.
inline std::string flacTone(uint32_t rate, double seconds)
{
    using namespace sound_files;
    const uint32_t frames = uint32_t(rate * seconds), block = 4096;
    BitWriter out;
    out.put(0x664C6143, 32); // "fLaC"
    out.put(1, 1);           // the last metadata block: STREAMINFO
    out.put(0, 7);
    out.put(34, 24);
    out.put(block, 16);
    out.put(block, 16);
    out.put(0, 24);
    out.put(0, 24);
    out.put(rate, 20);
    out.put(2 - 1, 3);
    out.put(16 - 1, 5);
    out.put(frames, 36);
    for (int i = 0; i < 4; ++i)
        out.put(0, 32); // no MD5 signature
    for (uint32_t first = 0, number = 0; first < frames; first += block, ++number)
    {
        const uint32_t size = std::min(block, frames - first);
        const size_t start = out.bytes.size();
        out.put(0x3FFE, 14);
        out.put(0, 2);   // fixed block sizes
        out.put(0x7, 4); // block size - 1 follows the number
        out.put(0x0, 4); // rate of STREAMINFO
        out.put(0x1, 4); // left and right
        out.put(0x4, 3); // 16 bits
        out.put(0, 1);
        putFrameNumber(out, number);
        out.put(size - 1, 16);
        out.put(crc8(out.bytes, start), 8);
        for (int channel = 0; channel < 2; ++channel)
        {
            out.put(0x02, 8); // VERBATIM, no wasted bits
            for (uint32_t i = first; i < first + size; ++i)
                out.put(uint16_t(int16_t(8000 * sin(i * 2 * M_PI * 440.0 / rate))), 16);
        }
        out.put(crc16(out.bytes, start), 16);
    }
    return out.bytes;
}

// A silent mono MPEG-1 Layer III stream at 44,100 Hz and 128 kbit/s: 1152 samples a frame.
inline std::string mp3Silence(double seconds)
{
    const uint32_t frames = uint32_t(std::ceil(seconds * 44100 / 1152));
    std::string frame(417, '\0'); // 144 x 128000 / 44100 bytes, no padding; the side information is zero
    frame[0] = char(0xFF);
    frame[1] = char(0xFB); // MPEG-1, Layer III, no CRC
    frame[2] = char(0x90); // 128 kbit/s, 44,100 Hz
    frame[3] = char(0xC0); // mono
    std::string mp3;
    for (uint32_t i = 0; i < frames; ++i)
        mp3 += frame;
    return mp3;
}

// A mono MS-ADPCM WAV at 22,050 Hz of blocks of 256 bytes (500 samples), block i starting with predictor
// predictors[i % size]; a soft rising and falling wave.
inline std::string msadpcmWav(uint32_t blocks, const std::string& predictors = std::string(1, '\0'))
{
    std::string wav = "RIFF";
    auto u32 = [&wav](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&wav](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    const int16_t coefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
    u32(4 + 8 + 50 + 8 + 256 * blocks);
    wav += "WAVEfmt ";
    u32(50);
    for (const uint16_t v : {2, 1})
        u16(v); // MS-ADPCM, mono
    u32(22050);
    u32(22050 * 256 / 500);
    for (const uint16_t v : {256, 4, 32, 500, 7})
        u16(v); // block size, bits a sample, extension size, samples a block, coefficient pairs
    for (const auto& pair : coefficients)
    {
        u16(uint16_t(pair[0]));
        u16(uint16_t(pair[1]));
    }
    wav += "data";
    u32(256 * blocks);
    for (uint32_t i = 0; i < blocks; ++i)
    {
        wav += predictors[i % predictors.size()];
        for (const uint16_t v : {64, 0, 0})
            u16(v); // step size, the first two samples
        wav += std::string(249, char(i % 2 ? 0x77 : 0x11));
    }
    return wav;
}

// The WAV the music fuzzer found: its "fmt " chunk claims 0xFFFFFFF8 bytes, so skipping the rest of the chunk leads
// the decoder back to the chunk's own header.
inline std::string wavWhoseReaderGoesRound()
{
    const unsigned char bytes[] = {0x52, 0x49, 0x46, 0x46, 0x24, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66,
                                   0x6d, 0x74, 0x20, 0xf8, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x44, 0xac,
                                   0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x08, 0x00, 0x00,
                                   0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0x00};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}
