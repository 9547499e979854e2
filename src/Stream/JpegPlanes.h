#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// What a JPEG's header says, enough to choose how to decode it.
struct JpegHeader {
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
};

// One decoded plane. The rows are `stride` bytes apart and hold whole MCUs (a plane of a 4:2:0
// picture 377 samples wide at an eighth holds rows of 378), and there are whole iMCU rows of them,
// so `stride` and `rows` may exceed the plane's own size; the samples past the picture are no part
// of it.
struct JpegPlane {
    const uint8_t* data = nullptr;
    int stride = 0;
    int rows = 0;
};

// Decodes JPEG pictures into their YCbCr planes through libjpeg's raw-data interface, scaled by
// 1/2, 1/4 or 1/8 in the transform. The planes are laid out as the decoder's blocks fall, so it
// writes into them directly and nothing is copied after the transform; chroma keeps the picture's
// own subsampling at every scale. Warnings such as stray bytes before a marker still give the
// planes; data that ends early (scans cut short) and pictures of more than 500 scans do not.
// Nothing is printed. One per thread (`forThisThread`); the planes stay with it until the next
// picture.
class JpegPlanes {
public:
    JpegPlanes();
    ~JpegPlanes();
    JpegPlanes(const JpegPlanes&) = delete;
    JpegPlanes& operator=(const JpegPlanes&) = delete;

    static JpegPlanes& forThisThread();

    // Reads the header of the picture in `data`, which must stay in place until `decode` or
    // `abort`. False when it is no readable JPEG header.
    bool readHeader(const uint8_t* data, size_t size, JpegHeader& header);
    // Decodes the picture whose header was just read, at 1/`denominator` (1, 2, 4 or 8) of its
    // size, into planes of ceil(size / denominator) luma samples with chroma subsampled as in the
    // picture. `fastTransform` picks the faster, less accurate integer transform at full size.
    // False when the picture is refused (see above) or is no YCbCr or greyscale picture.
    bool decode(int denominator, bool fastTransform);
    // How decodePixels decodes.
    struct PixelOptions {
        bool cmyk = false;           // CMYK out, for CMYK and YCCK pictures (which give nothing else)
        bool fastTransform = false;  // the faster, less accurate integer transform, at full size
        bool fastUpsampling = false; // chroma repeated rather than interpolated
    };
    // Decodes the picture whose header was just read, at 1/`denominator` (1, 2, 4 or 8) of its size,
    // into 32-bit pixels: RGB32 as Qt lays it out in memory (0xffRRGGBB), or CMYK as stored. `pixels`
    // holds ceil(size / denominator) rows of `stride` bytes. False when the picture is refused (see
    // above); the pixels are then unsettled.
    bool decodePixels(int denominator, PixelOptions options, uint8_t* pixels, size_t stride);
    // Forgets the picture whose header was read. Harmless when there is none.
    void abort();

    int planeCount() const { return m_planeCount; }
    // The memory the planes keep for the next picture, and giving it back (the planes are gone then).
    size_t keptBytes() const;
    void release();
    JpegPlane plane(int index) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::vector<uint8_t> m_planes[3];
    std::vector<uint8_t*> m_rows[3];
    std::vector<uint8_t*> m_pixelRows;
    JpegPlane m_layout[3];
    int m_planeCount = 0;
};
