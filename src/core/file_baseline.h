#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the session knows of each project file: what it held when this session last read or wrote it, so that a
// save never silently replaces a file someone else changed in the meantime (another instance, an edit by hand,
// version control), and which files could not be read, so that no save replaces them.

// One spelling per file, whichever folder the path was given from: absolute, without "." or "..".
std::string fileCanonicalName(const std::string& path);

// The session read the file at `path`: its bytes, or none when it did not exist.
void fileBaselineRead(const std::string& path, std::optional<std::string_view> bytes);
// The session wrote `bytes` to the file at `path`, or found them there.
void fileBaselineWritten(const std::string& path, std::string_view bytes);
// True when what stands at `path` now (present: something is there; bytes: a regular file's) is not what the
// session last read or wrote there. A file the session never read, or one gone since, has not changed.
bool fileBaselineChanged(const std::string& path, bool present, const std::optional<std::string>& bytes);
// What the session last read or wrote at `path`; none when it never did or there was no file.
std::optional<std::string> fileBaselineBytes(const std::string& path);
// A name for this session's version of the file at `path` beside it: named for this process and numbered, since a
// process id comes again (each run in a new process namespace, or once the ids wrap).
std::string fileBaselineSessionCopy(const std::string& path, unsigned number);
// The name of the file a session copy named `name` copies (of any process, also named without a number); empty
// when `name` is none.
std::string fileBaselineCopiedName(const std::string& name);
// The names of the session copies (of any process) that lie directly in the folder, sorted.
std::vector<std::string> fileBaselineSessionCopiesIn(const std::string& folder);
// Forgets every file, as at start-up.
void fileBaselineReset();

// Marks a file that could not be read: whatever was loaded in its place must never be saved over it.
void fileKeepUnreadable(const std::string& path);
bool fileIsKept(const std::string& path);

// Claims the project folder for this process until it ends; false when another running instance of the same
// user holds it. A folder this process claimed already, under any spelling, is its own.
bool fileBaselineClaimFolder(const std::string& folder);
// The abstract socket name a claim of the folder binds (without its leading zero byte): per user and folder.
std::string fileBaselineClaimName(const std::string& folder);
