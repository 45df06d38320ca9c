#pragma once
#include "core/file_baseline.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

enum class FileWriteResult
{
    Ok,
    OpenFailed,  // the temporary file could not be created
    WriteFailed, // writing or the final rename failed; the target is untouched
    Kept,        // the target is left as it is, with its own log line (see fileWriteReplace)
};

// Writes a temporary file in the target's folder and renames it over the target, so that a failed or
// interrupted write never leaves a half-written file behind. Left untouched, with the result Ok: a target whose
// data would not change (the same bytes, or JSON equal as data whatever its layout). Kept, with one log line: a
// target that could not be read when it was loaded, one its owner made read-only, one that a link leads out of
// the asset folder (a failure), and one that changed on disk since this session read or wrote it (a new layout of
// the same data is no change). Of a kept file whose data the session changed, this session's version goes beside
// it (fileBaselineSessionCopy, the first number no file in the folder has, never over another copy; a later save
// replaces this session's own), with the mode of the file, and the line names it; where even that cannot be
// written, the save has failed. On failure problem, when given, holds the system's reason.
FileWriteResult fileWriteReplace(const std::string& path, const std::string& text, std::string* problem = nullptr);

// Keeps the file at path for the reason why, as fileWriteReplace keeps a file: "Keeping <path>: why", and when the
// session changed its data, this session's version goes beside it.
FileWriteResult fileWriteKeep(const std::string& path, const std::string& text, const std::string& why);

// Runs saves once with nothing written and no line logged: what each save would write is recorded as the data the
// session began with, so that a kept file the session did not change gets no copy. Called once the projects are
// loaded.
void fileWriteRecordSessionStart(const std::function<void()>& saves);
// True while fileWriteRecordSessionStart runs the saves: they must change nothing on disk.
bool fileWriteRecording();
// What the saves would have written at `path` when the session began; none when they wrote nothing there.
std::optional<std::string> fileWriteStartText(const std::string& path);

// How many fileWriteReplace calls failed so far (a kept file whose session version could not be written beside it
// included).
size_t fileWriteFailures();

// The last failed save: its file and the reason.
struct FileWriteFailure
{
    std::string path, problem;
};
const FileWriteFailure& fileWriteLastFailure();

// "; the previous file is kept" when something stands at path, for the line of a failed save; else nothing.
std::string fileWriteKeptNote(const std::string& path);

// The write under fileWriteReplace, for any bytes. The path is resolved by the system at the moment of the write
// (fileResolveBeneath: beneath the asset folder for a path in it, where a link that leads out is refused, with
// problem naming it). The temporary file is made new in the real folder of the target (never through a link,
// never over a file that exists) with the mode and, where it may, the group of the file it replaces, flushed to
// the disk, renamed over the target, and the folder is flushed after the rename: the target holds either its
// old bytes or all the new ones, also when a write fails part way (a full disk), the program is killed or the
// power goes. A target that is a symbolic link is written through to the file it leads to. On failure the
// temporary file is removed and problem, when given, holds the system's reason.
FileWriteResult fileWriteWhole(const std::string& path, const void* data, size_t size, std::string* problem = nullptr);

// True for the names fileWriteWhole gives its temporary files: ".<name>.quorvane-" and six letters or digits.
bool fileIsUnfinishedWrite(const std::string& fileName);

// Removes what writes cut short (the program killed mid-save) left directly in the folder: regular files named
// as fileWriteWhole names its temporary files, of a file the caller saves there (saved is asked for its name; the
// session copies of such a file count as it), with one log line naming the folder and the count. The files they
// were to replace, and every other file, are never touched. Returns how many were removed.
size_t fileRemoveUnfinishedWrites(const std::string& folder, const std::function<bool(const std::string&)>& saved);

// Flushes the folder's entries (a rename or a new file in it) to the disk; false with the reason on failure.
bool fileFlushFolder(const std::string& folder, std::string* problem = nullptr);

// The system calls a save is made of. Tests swap them to see their order or to make one fail.
struct FileWriteCalls
{
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*flush)(int fd); // the file's bytes to the disk
    int (*rename)(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags); // renameat2
    int (*flushFolder)(int fd); // the folder's entries to the disk
};
extern FileWriteCalls fileWriteCalls;
