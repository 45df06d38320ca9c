#pragma once
#include <cstddef>
#include <string>

enum class FileWriteResult
{
    Ok,
    OpenFailed,  // the temporary file could not be created
    WriteFailed, // writing or the final rename failed; the target is untouched
    Kept,        // the target could not be read when it was loaded and is left for the user to mend
};

// Writes a temporary file in the target's folder and renames it over the target, so that a failed or
// interrupted write never leaves a half-written file behind. A kept target is not written (one log line);
// a target that already holds exactly the text is left untouched. A target that changed on disk since this session
// read or wrote it is kept too: the text goes beside it (fileBaselineSessionCopy), with one log line, and the
// result is Kept.
FileWriteResult fileWriteReplace(const std::string& path, const std::string& text);

// How many fileWriteReplace calls failed so far (a file that changed on disk and whose session version could not
// be written beside it included).
size_t fileWriteFailures();

// The write under fileWriteReplace, for any bytes: "<path>.tmp" is written and renamed over the target, so the
// target holds either its old bytes or all the new ones, also when a write fails part way (a full disk) or the
// program is killed. On failure the temporary file is removed and problem, when given, holds the system's reason.
FileWriteResult fileWriteWhole(const std::string& path, const void* data, size_t size, std::string* problem = nullptr);

// Removes what writes cut short (the program killed mid-save) left directly in the folder: regular files named
// "<name>.json.tmp", one log line each. The files they were to replace are never touched.
void fileRemoveUnfinishedWrites(const std::string& folder);

// Marks a file that could not be read: whatever was loaded in its place must never be saved over it.
void fileKeepUnreadable(const std::string& path);
bool fileIsKept(const std::string& path);
