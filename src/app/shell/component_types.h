#pragma once

// Installs what the component types need from the shell: the resource factory and the scene layer's hooks. The
// types themselves register where their descriptors are defined.
void shellInstallComponentHooks();
