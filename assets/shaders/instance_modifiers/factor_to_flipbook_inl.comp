#include <shaders/instance_modifiers/instance_modifier_types.glsl>

struct InstanceModifierFactorToFlipbook_Params
{
	float scale;
	int   card_count;
};

void instance_modifier_factor_to_flipbook(InstanceModifierFactorToFlipbook_Params params, inout ModifierFactor mf, inout InstanceData instance)
{
	int cards              = max(params.card_count, 1);
	int card               = int(floor(fract(mf.factor * params.scale) * float(cards)));
	instance.flipbook_card = uint(clamp(card, 0, cards - 1));
}
