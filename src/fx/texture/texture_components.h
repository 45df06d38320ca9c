#pragma once

// Hands the image components' factories to the component registry.
void fxTextureRegisterComponents();
