#pragma once
#include <string>

struct ShaderProgram;

// The builds of a node's own text into its program: after one that failed, the Event log says "{name}: compiled"
// when the text builds again, so that the error lines are not the last word about the node.
class TextBuildReport
{
  public:
    void built(const std::string& name, const ShaderProgram* program);

  private:
    bool failed = false;
};
