#pragma once
#include <string>

// "sequencer.json" of a project: the timeline settings, every project's ranges and the keys of the
// current project's components.
namespace SequencerManager
{
// Path relative to the asset base folder. A missing or malformed file leaves the timeline as it was.
void Load(const std::string& path);
// Full path; false (with a log line) when the file could not be written.
bool Save(const std::string& path);
} // namespace SequencerManager
