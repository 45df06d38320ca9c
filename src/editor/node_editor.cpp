#include "editor/node_editor.h"

#include "core/log.h"
#include "core/project.h"

NodeEditor* nodeEditor = nullptr;

void NodeEditor::PersistLayoutForGraph(Project* project)
{
    // A project never shown on the canvas keeps the positions its components already hold.
    if (!canvasEditors.count(project))
        LOG_WARN("NodeEditor::PersistLayoutForGraph", __LINE__,
                 "No NodeEditor for project <%s>. Do not update graph layout", project->name.c_str());
}
