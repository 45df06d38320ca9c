#pragma once

class Object;

// A LightWave object file (asset path) as one object: one surface per mesh, coloured by its material's diffuse
// colour; null after a log line when the file cannot be read or imported.
Object* entLoadLWO(const char* path);
