#pragma once
#include <cstdint>

class Object;
struct GltfNode;

// The CPU half of skinning: poses the object's skeleton at `time` (its first animation, through
// animationEvaluate), turns the first skin's joints into skinning matrices and has the GPU rewrite card `slot`
// of the object's geometry from its rest-pose copies. Objects without a glTF scene record, skin or animation are
// left alone. The geometry must be uploaded.
void applySkinning(Object* object, int32_t slot, float time);
// Makes the current matrices below node world matrices, depth first.
void propagateJointMatrices(GltfNode* node);
