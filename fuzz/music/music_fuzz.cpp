// A music file: read and decoded as "Start" does, played on the output (silent without a device), and moved about
// as the timeline moves it; then closed as a change of track closes it.
#include "core/data_files.h"
#include "fuzz_support.h"
#include "sequencer/music.h"

#include <filesystem>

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
    // Into it, back to its start and far past its end.
    for (const double seconds : {0.25, 0.0, 3600.0})
        if (audio_loaded)
            audioChannelSetPosition(audio_stream, audioChannelSeconds2Bytes(audio_stream, seconds));
    musicChangeTrack();
    std::filesystem::remove(dataFullPathStr(audio_track_name));
    return 0;
}
