#pragma once
#include <string>
#include <vector>

class Project;

// Every 180 seconds of wall-clock time, whatever the timeline does, the editor saves each project into a new
// time-stamped folder, written under a temporary name, private while written, and renamed only when every file in
// it was written (its files then have the modes of the project's files they copy); otherwise it is removed with
// one line and no older backup is pruned. A project whose files hold the user's data of its latest backup (the play
// position and the values the timeline drives at it aside), or before its first backup the data it had when the
// session began, gets no new folder. A backup is announced in one line when it is made; a project that gets none is
// named in one line at most once a minute.
void UpdateBackups(const std::vector<Project*>& projects);
// The first backup is due one interval from now; the interval is 180 seconds again; no pass has been noted.
void backupsReset();
// Seconds between two backups from now on.
void backupsSetInterval(double seconds);
// Keeps the five newest "backup_" folders directly inside the folder.
void pruneBackups(const std::string& folder);
// The project path joined with its newest complete backup folder; the project path itself when there is none.
std::string latestBackupFolder(const std::string& projectPath);
