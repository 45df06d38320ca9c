#pragma once
#include <filesystem>
#include <map>
#include <string>

// Takes out of a backup's files (by path relative to the backup folder, with their bytes) all but the user's work:
// the play position and the values the timeline drives at it, which a load recomputes from the keys, and the view
// (the Sequencer's zoom and scroll, its "Preview Selected Project" and "Auto Keyframes", the editor's windows and
// debug views in ui_state.json), which changes nothing the project draws or plays. So an editor that is only
// played or looked at makes no backup that pushes an older state out. Files that cannot be read as such are left as
// they are.
void backupKeepWorkOnly(std::map<std::filesystem::path, std::string>& files);
