#include <shaders/modifier_factor/modifier_factor_types.glsl>

struct ModifierFactorWaveTransfer_Params
{
	int   wave_type; // 0 sine, 1 triangle, 2 square
	int   modulate;
	float frequency;
	float phase_shift;
	float amplitude;
	float base_value;
};

void modifier_factor_wave_transfer(ModifierFactorWaveTransfer_Params params, inout ModifierFactor mf)
{
	float x = mf.factor * params.frequency + params.phase_shift;
	float wave;
	if (params.wave_type == 1)
		wave = 1.0 - 4.0 * abs(fract(x + 0.25) - 0.5);
	else if (params.wave_type == 2)
		wave = fract(x) < 0.5 ? 1.0 : -1.0;
	else
		wave = sin(x * 6.28318530718);
	float value = params.base_value + params.amplitude * wave;
	// Modulate scales the incoming factor by the wave instead of replacing it.
	mf.factor = params.modulate != 0 ? mf.factor * value : value;
}
