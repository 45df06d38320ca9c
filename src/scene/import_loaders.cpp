/*
 * Fills three hooks of the resource loader, so that object loading, object release and scene
 * import reach the importers.
 */
#include "scene/import_loaders.h"

#include "graph/resource_files.h"
#include "scene/gltf_import.h"
#include "scene/lwo_import.h"
#include "scene/object.h"

void importLoadersInstall()
{
    resourceLoaders().loadObject = [](const std::string& path) { return entLoadLWO(path.c_str()); };
    resourceLoaders().releaseObject = objectDestroyWithGeometry;
    resourceLoaders().importScene = loadGltfScene;
}
