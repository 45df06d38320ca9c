#pragma once
#include <string>

// "sequencer.json" of a project: the timeline settings, every project's ranges and the keys of the
// current project's components.
namespace SequencerManager
{
// Path relative to the asset base folder. A missing or malformed file leaves the timeline as it was.
void Load(const std::string& path);
// Full path; false (with a log line) when the file could not be written. A setting or project row is written as
// the project's file held it unless the user edited it in this session.
bool Save(const std::string& path);
// The editor's look at the timeline: what changed since its last look is the user's edit. The player never looks,
// so it writes the files back as they were read.
void NoteUserEdits();
} // namespace SequencerManager
