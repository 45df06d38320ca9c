#pragma once

// Hands the LWO and glTF importers to the resource loader: "object_resources" entries and the scene files
// loaded at start-up then come through them.
void importLoadersInstall();
