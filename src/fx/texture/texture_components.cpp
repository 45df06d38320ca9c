/*
 * Hands the descriptors of the image nodes to the component registry in a single call, covering
 * outputs, post effects, texture generators and texture processors.
 */
#include "fx/texture/texture_components.h"

#include "fx/texture/output_buffer.h"
#include "fx/texture/post_custom.h"
#include "fx/texture/post_depth_of_field.h"
#include "fx/texture/post_distortion.h"
#include "fx/texture/post_glow.h"
#include "fx/texture/post_grading.h"
#include "fx/texture/post_screenshot.h"
#include "fx/texture/post_simple_image.h"
#include "fx/texture/texgen_custom.h"
#include "fx/texture/texgen_gbuffer.h"
#include "fx/texture/texgen_loopback.h"
#include "fx/texture/texgen_ramp.h"
#include "fx/texture/texproc_custom.h"
#include "fx/texture/texproc_merge.h"
#include "graph/component_registry.h"

void fxTextureRegisterComponents()
{
    // The list carries addresses of static class members, so nothing is constructed or owned here.
    // Including a node's header is not enough to have it passed on: its descriptor must also stand
    // in this list. One header may supply several descriptors, as post_custom.h and
    // texgen_gbuffer.h appear beside fewer includes than entries.
    componentRegistryRegister(
        {&outputbufferfx::descriptor,       &postcustomfx::descriptor,        &postcustomexternalfx::descriptor,
         &posttonemapfx::descriptor,        &postaberrationfx::descriptor,    &postdisplacefx::descriptor,
         &postglowfx::descriptor,           &postsimpleimage2dfx::descriptor, &postdepthoffieldfx::descriptor,
         &postscreenshotfx::descriptor,     &postcolormixerfx::descriptor,    &texgen4pointrampfx::descriptor,
         &texgenloopbackfx::descriptor,     &texgenfromdepthfx::descriptor,   &texgenmaskfromdepthfx::descriptor,
         &texgenmaskfromtagsfx::descriptor, &texgenfromnormalfx::descriptor,  &texgencustomfx::descriptor,
         &texprocesscustomfx::descriptor,   &texprocessmergefx::descriptor});
}
