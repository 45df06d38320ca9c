#pragma once
#include <cstdint>
#include <string>

struct ShaderProgram;

// The builds of a node's own text into its program: after one that failed, the Event log says "{name}: compiled"
// when the text builds again, so that the error lines are not the last word about the node. The shader system also
// rebuilds the program in place when a file the text includes changes: the node hears of it here, and a rebuild that
// fails is named in one line under the node's name, with the compiler's first error and what the node shows
// meanwhile.
class TextBuildReport
{
  public:
    void built(const std::string& name, const ShaderProgram* program);
    // True when the program was rebuilt in place since the node last heard of it.
    bool rebuiltInPlace(const ShaderProgram* program) const;
    // Hears of such a rebuild. `shown`: what the node shows while its program does not build.
    void rebuilt(const std::string& name, const ShaderProgram* program, const char* shown);

  private:
    bool failed = false;
    const ShaderProgram* seen = nullptr;
    uint32_t seenRebuilds = 0;
};
