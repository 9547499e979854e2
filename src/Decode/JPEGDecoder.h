#pragma once

// Private to the decoder (Decode/Decoder.h is its interface).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Decodes JPEG pictures with libjpeg: the header once, then either the YCbCr planes through the
// raw-data interface or 32-bit pixels, scaled by 1/2, 1/4 or 1/8 in the transform. The planes are
// laid out as the decoder's blocks fall, so it writes into them directly and nothing is copied after
// the transform; chroma keeps the picture's own subsampling at every scale. Warnings such as stray
// bytes before a marker leave the picture usable; errors, data that ends early (scans cut short)
// and pictures of more than 500 scans refuse it. Nothing is printed. A fresh libjpeg decompressor
// serves each picture, so nothing (Huffman tables, a failed state) carries over to the next; the
// planes stay until the next picture.
class JPEGDecoder {
public:
    // What a JPEG's header says, enough to choose how to decode it and how to turn the result.
    struct Header {
        enum class Colour { YCbCr, Grey, RGB, CMYK, YCCK, Other };

        int width = 0;
        int height = 0;
        Colour colour = Colour::Other;
        int components = 0;
        // Luma samples per chroma sample across and down (2 and 2 for 4:2:0, whether the factors are
        // written 2x2 and 1x1 or 4x4 and 2x2) when both chroma planes are sampled alike and their step
        // is a whole number of luma samples; 0 and 0 otherwise. 1 and 1 for greyscale.
        int lumaPerChromaX = 0;
        int lumaPerChromaY = 0;
        // The Exif orientation (1-8; 1 when there is none or it is unusable).
        int orientation = 1;
    };

    // One decoded plane. The rows are `stride` bytes apart and hold whole MCUs (a plane of a 4:2:0
    // picture 377 samples wide at an eighth holds rows of 378), and there are whole iMCU rows of
    // them, so `stride` and `rows` may exceed the plane's own size; the samples past the picture are
    // no part of it.
    struct Plane {
        const uint8_t* data = nullptr;
        int stride = 0;
        int rows = 0;
    };

    // How decodePixels decodes.
    struct PixelOptions {
        bool cmyk = false;           // CMYK out, for CMYK and YCCK pictures (which give nothing else)
        bool fastTransform = false;  // the faster, less accurate integer transform, at full size
        bool fastUpsampling = false; // chroma repeated rather than interpolated
    };

    JPEGDecoder();
    ~JPEGDecoder();
    JPEGDecoder(const JPEGDecoder&) = delete;
    JPEGDecoder& operator=(const JPEGDecoder&) = delete;

    // Reads the header of the picture in `data`, which must stay in place until `decode`,
    // `decodePixels` or `abort`. False when it is no readable JPEG header.
    bool readHeader(const uint8_t* data, size_t size, Header& header);
    // Decodes the picture whose header was just read, at 1/`denominator` (1, 2, 4 or 8) of its
    // size, into planes of ceil(size / denominator) luma samples with chroma subsampled as in the
    // picture. `fastTransform` picks the faster, less accurate integer transform at full size.
    // False when the picture is refused (see above) or is no YCbCr or greyscale picture.
    bool decode(int denominator, bool fastTransform);
    // Decodes the picture whose header was just read, at 1/`denominator` (1, 2, 4 or 8) of its size,
    // into 32-bit pixels: RGB32 as Qt lays it out in memory (0xffRRGGBB), or CMYK as stored. `pixels`
    // holds ceil(size / denominator) rows of `stride` bytes. False when the picture is refused (see
    // above); the pixels are then unsettled.
    bool decodePixels(int denominator, PixelOptions options, uint8_t* pixels, size_t stride);
    // Forgets the picture whose header was read. Harmless when there is none.
    void abort();

    int planeCount() const { return m_planeCount; }
    Plane plane(int index) const;
    // The memory the planes keep for the next picture, and giving it back (the planes are gone then).
    size_t keptBytes() const;
    void release();

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::vector<uint8_t> m_planes[3];
    std::vector<uint8_t*> m_rows[3];
    std::vector<uint8_t*> m_pixelRows;
    Plane m_layout[3];
    int m_planeCount = 0;
};
