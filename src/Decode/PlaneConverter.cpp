/*
 * Converts planes to pixels in the caller's image through one TurboJPEG handle, made on first use
 * and kept between calls until a conversion fails.
 */
#include "Decode/PlaneConverter.h"

#include <QSysInfo>

#include <turbojpeg.h>

PlaneConverter::~PlaneConverter() { reset(); }

bool PlaneConverter::convert(const uchar* const planes[3], const int strides[3], int subsampling,
                             QImage& image, bool bottomUp)
{
    if (!m_handle)
        m_handle = tjInitDecompress();
    if (!m_handle)
        return false;
    // BGRX in memory is 0xffRRGGBB on little-endian machines, Qt's RGB32; TurboJPEG fills X with 0xFF.
    const int pixelFormat = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRX : TJPF_XRGB;
    // TurboJPEG takes a non-const array of plane pointers, so the caller's const one is copied.
    const uchar* source[3] = {planes[0], planes[1], planes[2]};
    if (tjDecodeYUVPlanes(m_handle, source, strides, subsampling, image.bits(), image.width(),
                          int(image.bytesPerLine()), image.height(), pixelFormat,
                          bottomUp ? TJFLAG_BOTTOMUP : 0) != 0) {
        reset();
        return false;
    }
    return true;
}

void PlaneConverter::reset()
{
    if (m_handle)
        tjDestroy(m_handle);
    // Null makes the next convert open a new handle and keeps the destructor from destroying this
    // one twice.
    m_handle = nullptr;
}
