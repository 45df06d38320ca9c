#pragma once
#include <filesystem>
#include <map>
#include <string>

// Takes out of a backup's files (by path relative to the backup folder, with their bytes) the play position and the
// values the timeline drives at it, which a load recomputes from the keys: what is left is the user's data, so that
// an editor that plays on untouched makes no backup that pushes an older state out. Files that cannot be read as
// such are left as they are.
void backupLeaveOutPlayState(std::map<std::filesystem::path, std::string>& files);
