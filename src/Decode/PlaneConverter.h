#pragma once

// Private to the decoder (Decode/Decoder.h is its interface).

#include <QImage>

// Converts YCbCr planes to RGB32 with TurboJPEG. Its handle never decompresses a picture (libjpeg
// does, through JPEGDecoder): a handle that did would keep that picture's Huffman tables, and the
// conversion sets up a decoder that builds the tables it finds, so a table a picture defined
// without using it (harmless there) would fail the conversion of the next one. After a fatal
// error TurboJPEG 2.1 leaves a handle unusable, so a failed handle is replaced.
class PlaneConverter {
public:
    PlaneConverter() = default;
    ~PlaneConverter();
    PlaneConverter(const PlaneConverter&) = delete;
    PlaneConverter& operator=(const PlaneConverter&) = delete;

    // Fills `image` (Format_RGB32) from the planes of a picture of its size and of the given
    // TurboJPEG subsampling, each padded as TurboJPEG pads it (tjPlaneWidth, tjPlaneHeight);
    // `bottomUp` fills it from the last row, flipping the picture top to bottom.
    bool convert(const uchar* const planes[3], const int strides[3], int subsampling, QImage& image,
                 bool bottomUp = false);

private:
    void reset();

    void* m_handle = nullptr;
};
