#pragma once
#include "core/startup_options.h"

#include <string>
#include <vector>

// Read from the command line kept by cmdArgSet.
AppMode startupMode();
// The values main hands down to the deeper layers through startupOptions.
StartupOptions startupReadOptions();
// False (after one error line) when a switch that takes a value is followed by another switch instead.
bool startupSwitchValuesGiven();
// False (after one error line naming the argument and where the switches are listed) when an argument is no
// switch of the program, a switch that takes a value is the last argument (a lone -project is left to
// startupCreateProjects), or a number's value (-width, -height, -left) does not parse or lies outside its range.
bool startupSwitchesUsable();
// Creates the global project and the project list, making each project current in turn.
// False (after the error line) when the list cannot be built.
bool startupCreateProjects();
// False (after the error line) when a project's folder leads out of the asset folder; run once the asset
// base folder is set.
bool startupProjectFoldersConfined();
// Removes the projects whose folder is missing under the asset base folder, each with an error line, and makes
// the last remaining one current. False (after the error line) when none is left.
bool startupDropMissingProjects();
// For the editor: a project given more than once (also through a link) is opened once, in its first place, with
// one line for each later copy, so that the edits on it are not written over by a copy's exit save. The last
// remaining project is made current.
void startupOpenEachProjectOnce();
// Claims the project folders (the global one included) for this run, naming each project another running
// instance holds; in the folders this run holds, removes the temporary files that saves cut short left and names
// the session copies that lie there. A folder another instance holds is left alone: its save may be in flight.
void startupClaimProjectFolders();
// The projects a production switch ("-ovelle", "-corrandi", "-tessil", "-mirrowen") plays; empty for any other
// text.
std::vector<std::string> startupProductionProjects(const std::string& productionSwitch);
std::string startupAssetFolder();
RenderSize startupWindowSize();
