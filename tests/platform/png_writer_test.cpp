#include "platform/png_writer.h"

#include <gtest/gtest.h>

#include <png.h>

TEST(PngWriter, EncodesAFileLibpngReadsBack)
{
    const uint32_t w = 5, h = 3;
    std::vector<uint8_t> pixels(w * h * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7);
    std::vector<uint8_t> file;
    ASSERT_TRUE(pngWriterEncode(pixels.data(), w, h, 3, file));

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
    EXPECT_EQ(decoded, pixels);

    EXPECT_FALSE(pngWriterEncode(pixels.data(), 0, h, 3, file));
    EXPECT_TRUE(file.empty());
    EXPECT_FALSE(pngWriterEncode(nullptr, w, h, 3, file));
}
