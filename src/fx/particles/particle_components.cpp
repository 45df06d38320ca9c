/*
 * Adds the particle descriptors to the component registry in a fixed order: the container, then
 * emitters, modifiers and renderers through their own functions, then the ribbon renderer with the
 * accelerator, and last the instancing components.
 */
#include "fx/particles/particle_components.h"

#include "fx/particles/particle_accelerator.h"
#include "fx/particles/particle_container.h"
#include "fx/particles/particle_emitters.h"
#include "fx/particles/particle_instancing.h"
#include "fx/particles/particle_modifiers.h"
#include "fx/particles/particle_renderers.h"
#include "fx/particles/particle_ribbon_renderer.h"

void fxParticlesRegisterComponents()
{
    componentRegistryRegister({&particlecontainerfx::descriptor});
    fxParticleEmittersRegisterComponents();
    fxParticleModifiersRegisterComponents();
    fxParticleRenderersRegisterComponents();
    componentRegistryRegister({&particlerendererribbonfx::descriptor, &particleacceleratorfx::descriptor});
    fxParticleInstancingRegisterComponents();
}
