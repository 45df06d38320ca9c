#include "fx/texture/texture_components.h"

#include "fx/texture/output_buffer.h"
#include "graph/component_registry.h"

void fxTextureRegisterComponents() { componentRegistryRegister({&outputbufferfx::descriptor}); }
