/*
 * Round-trips small images held in memory: the PNG writer encodes them and libpng decodes them, so
 * an independent reader judges the bytes. The pixels are passed as a plain pointer, through a
 * reused scratch buffer, and as a description whose pixel size and row stride differ from what is
 * written. Each decoded image must equal its source exactly, and inputs that can't be encoded must
 * be refused.
 */
#include "platform/png_writer.h"

#include <gtest/gtest.h>

#include <png.h>

#include <string>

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
    // The header read fills in the file's own format, so the wanted one is set after it, and
    // before PNG_IMAGE_SIZE, which computes the buffer size from it.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
    EXPECT_EQ(decoded, pixels);

    // The vector still holds the first encoding, so finding it empty shows that a refused call
    // clears its output.
    EXPECT_FALSE(pngWriterEncode(pixels.data(), 0, h, 3, file));
    EXPECT_TRUE(file.empty());
    EXPECT_FALSE(pngWriterEncode(nullptr, w, h, 3, file));
}

TEST(PngWriter, ScratchEncodingsInTurnEachHoldOnlyTheirOwnFile)
{
    // A large noisy image leaves the reused buffer full of its bytes; a small one encoded after it must end at
    // its own IEND and decode to its own pixels.
    struct Case
    {
        uint32_t w, h;
        uint32_t seed;
    };
    for (const Case& c : {Case{300, 200, 7}, Case{3, 2, 11}, Case{64, 1, 13}})
    {
        SCOPED_TRACE(c.w);
        std::vector<uint8_t> pixels(size_t(c.w) * c.h * 3);
        uint32_t state = c.seed;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods; noise barely compresses, so the first file stays large.
        for (uint8_t& byte : pixels)
            byte = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
        const std::span<const uint8_t> file =
            pngWriterEncodeToScratch({pixels.data(), c.w, c.h, 3, 3, ptrdiff_t(c.w) * 3});
        // A PNG ends with a 12-byte IEND chunk: length, type and CRC of 4 bytes each. The type
        // therefore lies from 8 to 4 bytes before the end.
        ASSERT_GT(file.size(), 12u);
        EXPECT_EQ(std::string(file.end() - 8, file.end() - 4), "IEND");
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
        EXPECT_EQ(decoded, pixels);
    }
    EXPECT_TRUE(pngWriterEncodeToScratch({nullptr, 4, 4, 3, 3, 12}).empty());
}

TEST(PngWriter, ReadsRowsBottomUpAndSkipsUnwrittenBytes)
{
    // Four-byte pixels stored bottom row first, as read-backs deliver them, written with 1 to 4 channels.
    const uint32_t w = 7, h = 4;
    std::vector<uint8_t> stored(w * h * 4);
    for (size_t i = 0; i < stored.size(); ++i)
        stored[i] = uint8_t(i * 37 + i / 5);
    const ptrdiff_t row = ptrdiff_t(w) * 4;
    const png_uint_32 formats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB, PNG_FORMAT_RGBA};
    for (uint32_t channels = 1; channels <= 4; ++channels)
    {
        SCOPED_TRACE(channels);
        std::vector<uint8_t> file;
        // Starts at the last stored row, 3 * 28 = 84 bytes in, and the stride of -28 steps back to
        // offset 0 by the fourth row.
        ASSERT_TRUE(pngWriterEncode({stored.data() + (h - 1) * row, w, h, channels, 4, -row}, file));
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
        // Asking for the file's own channel layout keeps libpng from converting samples, so the
        // bytes compare directly.
        image.format = formats[channels - 1];
        std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
        std::vector<uint8_t> expected;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t c = 0; c < channels; ++c)
                    expected.push_back(stored[((h - 1 - y) * w + x) * 4 + c]);
        EXPECT_EQ(decoded, expected);
    }
    std::vector<uint8_t> file;
    EXPECT_FALSE(pngWriterEncode({stored.data(), w, h, 4, 3, row}, file)) << "pixels smaller than their channels";
}
