#pragma once
#include <cstdint>
#include <string>

// Music playback over miniaudio, offering the calls the timeline relies on: initialise the output,
// open a stream from a file, start, play, pause, and read or set the position in bytes.
// Positions count decoded 32-bit float samples of every channel at the output rate.
using AudioStream = uint32_t; // 0 = none

// False only when not even the silent null output can be opened; without a sound device the null
// output still advances positions in real time.
bool audioInit(uint32_t sampleRate);
bool audioUsesNullOutput();
// Decodes WAV, FLAC and MP3 from the bytes of a music file, which the stream keeps: the file itself is read by
// the caller. 0 when they cannot be decoded, or when the decoder's reads went round in them past their budget; then,
// and when the sound ends before the length the file gives (a truncated file, which still plays as far as it
// goes), problem tells why.
AudioStream audioStreamCreateMemory(std::string bytes, std::string& problem);
// Why the stream's decoder was stopped while it played or was moved: its reads went round past their budget (in
// proportion to the file, renewed at every move), and the stream plays no more. Empty while it reads within it.
std::string audioChannelFault(AudioStream stream);
// Stops and closes one stream; its handle names no stream from then on.
void audioStreamClose(AudioStream stream);
void audioStart();
void audioChannelPlay(AudioStream stream, bool restart);
void audioChannelPause(AudioStream stream);
uint64_t audioChannelGetPosition(AudioStream stream);
// True once the stream has played to the end of its file (until it is set to another position).
bool audioChannelEnded(AudioStream stream);
void audioChannelSetPosition(AudioStream stream, uint64_t bytes);
double audioChannelBytes2Seconds(AudioStream stream, uint64_t bytes);
uint64_t audioChannelSeconds2Bytes(AudioStream stream, double seconds);
// Adds every playing stream into target (frameCount frames of outChannels interleaved floats), as the output does
// on its own thread.
void audioMix(float* target, uint32_t frameCount, uint32_t outChannels);
// Closes every stream and the output; also runs by itself when the process exits.
void audioFree();
