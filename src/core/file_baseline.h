#pragma once
#include <optional>
#include <string>
#include <string_view>

// What each project file held when this session last read or wrote it, so that a save never silently replaces
// a file someone else changed in the meantime (another instance, an edit by hand, version control).

// The session read the file at `path`: its bytes, or none when it did not exist.
void fileBaselineRead(const std::string& path, std::optional<std::string_view> bytes);
// The session wrote `bytes` to the file at `path`.
void fileBaselineWritten(const std::string& path, std::string_view bytes);
// True when the file at `path` no longer holds what the session last read or wrote there. A file the session
// never read, or one gone since, has not changed.
bool fileBaselineChanged(const std::string& path);
// Where a save of `path` goes when the file changed on disk: beside it, named for this process.
std::string fileBaselineSessionCopy(const std::string& path);
// Forgets every file, as at start-up.
void fileBaselineReset();

// Claims the project folder for this process until it ends; false when another running instance holds it.
bool fileBaselineClaimFolder(const std::string& folder);
