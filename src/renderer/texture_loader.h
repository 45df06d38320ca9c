#pragma once

// Hands the graph core the loader of the image files its texture resources name.
void textureLoaderInstall();
