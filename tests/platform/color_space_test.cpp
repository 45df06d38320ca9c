#include "platform/color_space.h"

#include <gtest/gtest.h>

#include <cmath>

// Reference values of the sRGB / D65 conversion, and the linear segments near black on both sides.
TEST(ColorSpace, KnownColoursAndRoundTrips)
{
    struct Case
    {
        ColorRgb rgb;
        ColorLab lab;
    };
    // Dark grey 1/255 falls in both linear segments: L = 903.3 x Y with Y = (1 / 255) / 12.92.
    const double darkL = 116.0 * (7.787 * ((1.0 / 255.0) / 12.92) + 16.0 / 116.0) - 16.0;
    const Case cases[] = {
        {{255, 255, 255}, {100.0, 0.0, 0.0}},   {{255, 0, 0}, {53.24, 80.09, 67.20}},
        {{0, 0, 255}, {32.30, 79.19, -107.86}}, {{0, 0, 0}, {0.0, 0.0, 0.0}},
        {{1, 1, 1}, {darkL, 0.0, 0.0}},
    };
    for (const Case& c : cases)
    {
        const ColorLab lab = colorSpaceRgbToLab(c.rgb);
        EXPECT_NEAR(lab.l, c.lab.l, 0.02) << c.rgb.r << " " << c.rgb.g << " " << c.rgb.b;
        EXPECT_NEAR(lab.a, c.lab.a, 0.05) << c.rgb.r << " " << c.rgb.g << " " << c.rgb.b;
        EXPECT_NEAR(lab.b, c.lab.b, 0.05) << c.rgb.r << " " << c.rgb.g << " " << c.rgb.b;
        // The four-digit matrices are inverses to about 3e-4 of full scale.
        const ColorRgb back = colorSpaceLabToRgb(lab);
        EXPECT_NEAR(back.r, c.rgb.r, 0.1);
        EXPECT_NEAR(back.g, c.rgb.g, 0.1);
        EXPECT_NEAR(back.b, c.rgb.b, 0.1);
    }
}
