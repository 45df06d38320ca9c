// A music file: read and decoded as "Start" does, played as the output plays it (the silent output plays it too), and
// moved about as the timeline moves it, playing on from each place; then closed as a change of track closes it.
#include "core/data_files.h"
#include "fuzz_support.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    audio_track_name = fuzzFreshAssetPath("track.wav");
    fuzzWriteAsset(audio_track_name, data, size);
    musicStart();
    const auto play = []
    {
        float block[1024 * 2];
        for (int i = 0; i < 8 && audio_loaded; ++i)
        {
            std::fill(std::begin(block), std::end(block), 0.0f);
            audioMix(block, 1024, 2);
        }
        // Music whose reader went round while it played is closed here, as the frame's time is asked for.
        timelineTimeSeconds();
    };
    play();
    // A quarter of a second into it, back to its start and an hour past its end.
    for (const int32_t frame : {25, 0, 360000})
        if (audio_loaded)
        {
            sequenceGet()->SetCurrentFrame(frame);
            play();
        }
    musicChangeTrack();
    std::filesystem::remove(dataFullPathStr(audio_track_name));
    return 0;
}
