#pragma once

// Exit codes of the program besides 0 (a normal end); README's "Switches" section lists them.
enum ExitCode : int
{
    kExitStartRefused = 10,    // the command line or the project list cannot be used
    kExitNoVulkanDevice = 11,  // no Vulkan driver or no usable device
    kExitFrameNotWritten = 12, // the recorder could not write a frame
    kExitSaveFailed = 13,      // a save at exit failed; the files it was to replace are kept
    kExitDisplayLost = 14,     // the display went away; the exit saves ran when the projects were loaded
    kExitOutOfMemory = 15,     // device or host memory ran out; the exit saves ran when the projects were loaded
};
