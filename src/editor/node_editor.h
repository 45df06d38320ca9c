#pragma once
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

class Project;
struct CanvasEditor;

// The editor's view of the projects' graphs: one canvas editor per project, made when it is first shown.
class NodeEditor
{
  public:
    // Copies the canvas positions of the project's nodes into its components before the graph is written.
    void PersistLayoutForGraph(Project* project);

    // Runtime ids of the selected components.
    std::unordered_set<int32_t> selectedIds;

  private:
    std::unordered_map<const Project*, CanvasEditor*> canvasEditors;
};

extern NodeEditor* nodeEditor;
