/*
 * Defines the one gizmo request list that the program shares.
 */
#include "renderer/gizmo_request_list.h"

std::vector<GizmoRequest> gizmoRequestList;
