#pragma once
#include <string>
#include <vector>

class Project;

// Every 180 seconds of wall-clock time, whatever the timeline does, the editor saves each project into a new
// time-stamped folder, written under a temporary name, private while written, and renamed only when every file in
// it was written (its files then have the modes of the project's files they copy); otherwise it is removed with
// one line and no older backup is pruned. A project whose files equal its latest backup's gets no new folder.
void UpdateBackups(const std::vector<Project*>& projects);
// The first backup is due one interval from now; the interval is 180 seconds again.
void backupsReset();
// Seconds between two backups from now on.
void backupsSetInterval(double seconds);
// Keeps the five newest "backup_" folders directly inside the folder.
void pruneBackups(const std::string& folder);
// The project path joined with its newest complete backup folder; the project path itself when there is none.
std::string latestBackupFolder(const std::string& projectPath);
