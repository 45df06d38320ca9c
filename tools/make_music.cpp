// Synthesises a sample production's music: a loop of kick, hi-hat, bass and arpeggio (120 bpm in A unless told
// otherwise, so each production gets its own tempo and key), written as a mono 16-bit WAV file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int kRate = 22050;

// Equal temperament: twelve semitones double the frequency, so -24 gives 440 / 4 = 110 Hz.
double noteFrequency(int semitonesFromA4) { return 440.0 * pow(2.0, semitonesFromA4 / 12.0); }

void appendU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void appendU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5)
    {
        fprintf(stderr, "usage: make_music <output.wav> <seconds> [<bpm> <semitones>]\n");
        return 1;
    }
    const double seconds = atof(argv[2]);
    // Written as a negated range test so that NaN fails too; atof gives 0 for text that is no
    // number, which the lower bound turns away.
    if (!(seconds > 0.0 && seconds <= 600.0))
    {
        fprintf(stderr, "make_music: length must be in (0, 600] seconds\n");
        return 1;
    }
    const double bpm = argc == 5 ? atof(argv[3]) : 120.0;
    const int transpose = argc == 5 ? atoi(argv[4]) : 0;
    if (!(bpm >= 40.0 && bpm <= 240.0) || transpose < -12 || transpose > 12)
    {
        fprintf(stderr, "make_music: tempo must be in [40, 240] bpm and the shift in [-12, 12] semitones\n");
        return 1;
    }
    const double kBeat = 60.0 / bpm;
    const size_t samples = size_t(seconds * kRate);
    // Semitones from A4, each held for two beats, so the line repeats every 16 beats, or four
    // bars.
    const int bassLine[8] = {-24, -24, -17, -17, -19, -19, -22, -20};
    const int arpeggio[4] = {0, 3, 7, 12};
    std::vector<int16_t> pcm(samples);
    uint32_t noise = 22222;
    for (size_t i = 0; i < samples; ++i)
    {
        const double t = double(i) / kRate;
        const double beat = t / kBeat;
        // Seconds since the last beat, not a fraction of it: at 120 bpm, t = 0.7 is beat 1.4 and
        // gives 0.4 * 0.5 = 0.2.
        const double inBeat = (beat - floor(beat)) * kBeat;
        const int bar = int(beat / 4);
        // Kick on every beat: a falling sine.
        double v = 0.6 * sin(2 * M_PI * (50.0 * inBeat + 60.0 * (1 - exp(-inBeat * 30)) / 30)) * exp(-inBeat * 12);
        // Hi-hat on the off-beat.
        const double half = fmod(t + kBeat / 2, kBeat);
        // Unsigned overflow wraps, which the generator relies on; the fixed seed gives the same
        // noise on every run. The upper 16 bits are then mapped to [-1, 1).
        noise = noise * 1664525u + 1013904223u;
        v += 0.08 * (double(noise >> 16) / 32768.0 - 1.0) * exp(-half * 60);
        // Bass, one note per two beats.
        const int bassNote = bassLine[(int(beat / 2)) % 8] + transpose;
        v += 0.25 * sin(2 * M_PI * noteFrequency(bassNote) * t) * (0.6 + 0.4 * exp(-fmod(t, 2 * kBeat) * 4));
        // Arpeggio in sixteenths, entering after four bars.
        if (bar >= 4)
        {
            const double step = t / (kBeat / 4);
            const double inStep = (step - floor(step)) * (kBeat / 4);
            const int note = bassNote + 24 + arpeggio[int(step) % 4];
            // Only the fraction of the cycle matters: its first half gives +1 and its second -1, a
            // square wave.
            const double phase = fmod(noteFrequency(note) * t, 1.0);
            v += 0.12 * (phase < 0.5 ? 1.0 : -1.0) * exp(-inStep * 18);
        }
        // Fade in and out.
        const double fade = std::min(1.0, std::min(t / 2.0, (seconds - t) / 3.0));
        // The layers' peaks add up to 0.6 + 0.08 + 0.25 + 0.12 = 1.05, so the sum is clamped
        // before scaling; samples stay within 30000 of the 32767 that int16_t holds.
        pcm[i] = int16_t(std::max(-1.0, std::min(1.0, v * fade)) * 30000);
    }

    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
    // Bytes after this field besides the samples: 4 for WAVE, 8 + 16 for the fmt chunk and 8 for
    // the data header.
    appendU32(wav, uint32_t(36 + samples * 2));
    for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '})
        wav.push_back(uint8_t(c));
    appendU32(wav, 16);
    appendU16(wav, 1);
    appendU16(wav, 1);
    appendU32(wav, kRate);
    appendU32(wav, kRate * 2);
    appendU16(wav, 2);
    appendU16(wav, 16);
    for (char c : {'d', 'a', 't', 'a'})
        wav.push_back(uint8_t(c));
    appendU32(wav, uint32_t(samples * 2));
    for (int16_t s : pcm)
        appendU16(wav, uint16_t(s));
    FILE* f = fopen(argv[1], "wb");
    if (!f || fwrite(wav.data(), 1, wav.size(), f) != wav.size())
    {
        fprintf(stderr, "make_music: cannot write %s\n", argv[1]);
        return 1;
    }
    return fclose(f) == 0 ? 0 : 1;
}
