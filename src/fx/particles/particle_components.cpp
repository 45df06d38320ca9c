#include "fx/particles/particle_components.h"

#include "fx/particles/particle_container.h"
#include "fx/particles/particle_emitters.h"
#include "fx/particles/particle_modifiers.h"
#include "fx/particles/particle_renderers.h"

void fxParticlesRegisterComponents()
{
    componentRegistryRegister({&particlecontainerfx::descriptor});
    fxParticleEmittersRegisterComponents();
    fxParticleModifiersRegisterComponents();
    fxParticleRenderersRegisterComponents();
}
