/*
 * Queues replaced shader programs with the frame number of their replacement and destroys each one
 * after enough frames.
 */
#include "shaders/retired_programs.h"

#include "core/clock.h"
#include "shaders/shader_program.h"

void RetiredPrograms::replace(ShaderProgram*& slot, ShaderProgram* built)
{
    release();
    if (slot && slot != built)
        entries.push_back({slot, renderFrameNumber});
    slot = built;
}

void RetiredPrograms::release(bool all)
{
    std::erase_if(entries,
                  [all](const Entry& e)
                  {
                      // A program replaced at frame 10 stays through frame 12 (12 - 10 < 3) and
                      // goes at the first call from frame 13 on.
                      if (!all && renderFrameNumber - e.frame < kReleaseDelayFrames)
                          return false;
                      shaderDestroyProgram(e.program);
                      return true;
                  });
}
