#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// libFuzzer's entry points; the replay main calls the same ones.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Every harness runs in a private scratch folder whose "assets/" is the asset base folder. The log and the
// used-asset list are sent to /dev/null: millions of runs must not fill the disk. Removed at exit. Relative
// paths among the arguments are made absolute first.
void fuzzEnterScratchFolder(int* argc, char*** argv);
// Writes bytes to a file named relative to the asset base folder, creating its folders.
void fuzzWriteAsset(const std::string& path, const uint8_t* data, size_t size);
// A path under the asset folder that no earlier input used: loaders remember the files they could not
// read for the whole run, and every input must meet the same loader.
std::string fuzzFreshAssetPath(const std::string& fileName);
