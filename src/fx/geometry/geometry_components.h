#pragma once

// Hands the factories of the geometry nodes to the component registry; called once at start-up.
void fxGeometryRegisterComponents();
