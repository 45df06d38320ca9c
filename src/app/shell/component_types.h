#pragma once

// Installs the component factory and registers every component type the program knows, scene to particles.
void shellRegisterComponentTypes();
