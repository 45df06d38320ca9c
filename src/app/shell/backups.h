#pragma once
#include <string>
#include <vector>

class Project;

// Every 180 seconds of engine time, the editor saves each project into a new time-stamped folder, written
// under a temporary name and renamed when complete.
void UpdateBackups(const std::vector<Project*>& projects);
// Keeps the five newest "backup_" folders directly inside the folder.
void pruneBackups(const std::string& folder);
// The project path joined with its newest complete backup folder; the project path itself when there is none.
std::string latestBackupFolder(const std::string& projectPath);
