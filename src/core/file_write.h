#pragma once
#include <string>

enum class FileWriteResult
{
    Ok,
    OpenFailed,  // the temporary file could not be created
    WriteFailed, // writing or the final rename failed; the target is untouched
};

// Writes a temporary file in the target's folder and renames it over the target, so that a failed or
// interrupted write never leaves a half-written file behind. A target that already holds exactly the text
// is left untouched.
FileWriteResult fileWriteReplace(const std::string& path, const std::string& text);
