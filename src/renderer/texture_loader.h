#pragma once

// Hands the graph core the loaders of the image files its texture and environment-map resources name.
void textureLoaderInstall();
