#include "Decode/JPEGDecoder.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
// After jpeglib.h: the error codes, and the inverse transform table that keeps chroma subsampled
// in scaled decoding (below).
#include <jerror.h>
#include <jpegint.h>

namespace {

// More scans than any encoder writes: hostile progressive pictures repeat scans to make a small
// file cost minutes of decoding.
constexpr int kMaxScans = 500;

struct ErrorManager {
    jpeg_error_mgr pub; // first, so that libjpeg's pointer to it is a pointer to this
    std::jmp_buf jump;
};

[[noreturn]] void leave(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings leave the picture usable, except those that say the scan data ended early: the rest of
// the picture would be grey. There is no point in decoding further then.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    ++cinfo->err->num_warnings;
    if (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER)
        leave(cinfo);
}

void outputMessage(j_common_ptr) {}

void monitorProgress(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
        leave(cinfo);
}

// Blocks without AC coefficients (flat ones: sky, walls, dark areas; nine in ten of some camera
// pictures) transform to their DC value everywhere. libjpeg's vector transforms run the whole
// transform on them all the same; filling the block costs a fraction of that. Other blocks go to
// libjpeg's transform for the component, kept here.
struct Transforms {
    inverse_DCT_method_ptr full[MAX_COMPONENTS] = {};
};

void flatOrFull(j_decompress_ptr cinfo, jpeg_component_info* component, JCOEFPTR block, JSAMPARRAY output,
                JDIMENSION column)
{
    // The decoder has just written the block: the DC coefficient and the three after it are read
    // at the width they were written (a wider load over a narrower store waits for it to land),
    // the rest eight bytes at a time.
    static_assert(sizeof(JCOEF) == 2 && DCTSIZE2 == 64);
    std::uint64_t ac = std::uint16_t(block[1] | block[2] | block[3]);
    for (int i = 4; i < DCTSIZE2; i += 4) {
        std::uint64_t word;
        std::memcpy(&word, block + i, sizeof word);
        ac |= word;
    }
    if (ac != 0) {
        static_cast<const Transforms*>(cinfo->client_data)
            ->full[component->component_index](cinfo, component, block, output, column);
        return;
    }
    // The rounding of libjpeg's accurate transforms: the DC value is eight times the mean. A component
    // that no scan has reached yet has no table and comes out mid-grey, as in libjpeg.
    const int quantiser = component->quant_table ? component->quant_table->quantval[0] : 0;
    const std::int64_t mean = (std::int64_t(block[0]) * quantiser + 4) >> 3;
    const auto value = int(std::clamp<std::int64_t>(mean + CENTERJSAMPLE, 0, MAXJSAMPLE));
    // Rows of a constant length, so that each is one store rather than a call.
    const std::uint64_t row = std::uint64_t(value) * 0x0101'0101'0101'0101u;
    const auto fill = [&]<size_t Size>() {
        for (size_t y = 0; y < Size; ++y)
            std::memcpy(output[y] + column, &row, Size);
    };
    switch (component->DCT_scaled_size) {
    case 8: fill.operator()<8>(); break;
    case 4: fill.operator()<4>(); break;
    case 2: fill.operator()<2>(); break;
    case 1: fill.operator()<1>(); break;
    default:
        for (int y = 0; y < component->DCT_scaled_size; ++y)
            std::memset(output[y] + column, value, size_t(component->DCT_scaled_size));
    }
}

uint16_t read16(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

uint32_t read32(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The Orientation tag (0x0112) of IFD0 in an Exif TIFF block; 1 when absent or unusable.
int tiffOrientation(const uint8_t* tiff, size_t size)
{
    if (size < 8)
        return 1;
    bool bigEndian;
    if (tiff[0] == 'M' && tiff[1] == 'M')
        bigEndian = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I')
        bigEndian = false;
    else
        return 1;
    if (read16(tiff + 2, bigEndian) != 42)
        return 1;
    const uint32_t ifd = read32(tiff + 4, bigEndian);
    if (ifd > uint64_t(size) - 2)
        return 1;
    const uint32_t entries = read16(tiff + ifd, bigEndian);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t entry = uint64_t(ifd) + 2 + uint64_t(i) * 12;
        if (entry + 12 > uint64_t(size))
            break;
        const uint8_t* p = tiff + entry;
        if (read16(p, bigEndian) != 0x0112)
            continue;
        if (read16(p + 2, bigEndian) != 3 || read32(p + 4, bigEndian) < 1) // one SHORT
            return 1;
        const int value = read16(p + 8, bigEndian);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

// The orientation in the first Exif APP1 segment that libjpeg kept while reading the header.
int exifOrientation(const jpeg_decompress_struct& cinfo)
{
    static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= sizeof kExif &&
            std::memcmp(marker->data, kExif, sizeof kExif) == 0)
            return tiffOrientation(marker->data + sizeof kExif, marker->data_length - sizeof kExif);
    }
    return 1;
}

// The functions below are the only ones that call into libjpeg for work that may fail. Errors come
// back through `leave`, a longjmp to their setjmp: they hold no objects with destructors, and
// nothing they change before a call is read after the jump.

bool createGuarded(jpeg_decompress_struct* cinfo, ErrorManager* errors)
{
    if (setjmp(errors->jump))
        return false;
    jpeg_create_decompress(cinfo);
    return true;
}

bool readHeaderGuarded(jpeg_decompress_struct* cinfo, ErrorManager* errors, const uint8_t* data,
                       unsigned long size)
{
    if (setjmp(errors->jump))
        return false;
    jpeg_mem_src(cinfo, data, size);
    // Exif segments are kept for their orientation; libjpeg skips every other segment.
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(cinfo, TRUE);
    return true;
}

// `rows` holds, for each component, the row pointers of its whole plane: whole iMCU rows of
// v_samp_factor * `scaled` rows each.
bool readPlanesGuarded(jpeg_decompress_struct* cinfo, ErrorManager* errors, Transforms* transforms,
                       int scaled, JSAMPARRAY* rows)
{
    if (setjmp(errors->jump))
        return false;
    jpeg_start_decompress(cinfo);
    if (cinfo->min_DCT_scaled_size != scaled || cinfo->comp_info[0].DCT_scaled_size != scaled)
        return false;
    // Where a chroma plane is subsampled by two both ways (4:2:0), libjpeg decodes its blocks at
    // twice the luma block size when scaling, so that they come out at full resolution with no
    // upsampling. The planes are wanted subsampled: give those blocks the luma block size and the
    // luma's scaled transform, as libjpeg-turbo's own planar decoding does. This has to follow
    // jpeg_start_decompress, which picks the sizes and the transforms.
    for (int ci = 1; ci < cinfo->num_components; ++ci) {
        jpeg_component_info* component = &cinfo->comp_info[ci];
        if (component->DCT_scaled_size != scaled) {
            component->DCT_scaled_size = scaled;
            cinfo->idct->inverse_DCT[ci] = cinfo->idct->inverse_DCT[0];
        }
    }
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        transforms->full[ci] = cinfo->idct->inverse_DCT[ci];
        cinfo->idct->inverse_DCT[ci] = flatOrFull;
    }
    cinfo->client_data = transforms;
    // A picture of one scan is decoded an MCU at a time, placed by the MCU's width in samples; that
    // width is set only for the components of the scan at hand (in pictures of many scans, which
    // are decoded a block at a time, it may be unset).
    for (int i = 0; i < cinfo->comps_in_scan; ++i) {
        jpeg_component_info* component = cinfo->cur_comp_info[i];
        component->MCU_sample_width = component->MCU_width * component->DCT_scaled_size;
    }
    const auto lines = JDIMENSION(cinfo->max_v_samp_factor * scaled);
    for (JDIMENSION row = 0; row < cinfo->total_iMCU_rows && cinfo->output_scanline < cinfo->output_height;
         ++row) {
        JSAMPARRAY at[3];
        for (int ci = 0; ci < cinfo->num_components; ++ci)
            at[ci] = rows[ci] + size_t(row) * size_t(cinfo->comp_info[ci].v_samp_factor * scaled);
        if (jpeg_read_raw_data(cinfo, at, lines) != lines)
            return false;
    }
    if (cinfo->output_scanline < cinfo->output_height)
        return false;
    jpeg_finish_decompress(cinfo);
    return true;
}

// `rows` holds the row pointers of the whole picture at its scaled size.
bool readPixelsGuarded(jpeg_decompress_struct* cinfo, ErrorManager* errors, Transforms* transforms,
                       JSAMPARRAY rows, JDIMENSION width, JDIMENSION height)
{
    if (setjmp(errors->jump))
        return false;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_width != width || cinfo->output_height != height)
        return false;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        transforms->full[ci] = cinfo->idct->inverse_DCT[ci];
        cinfo->idct->inverse_DCT[ci] = flatOrFull;
    }
    cinfo->client_data = transforms;
    while (cinfo->output_scanline < cinfo->output_height) {
        if (jpeg_read_scanlines(cinfo, rows + cinfo->output_scanline,
                                cinfo->output_height - cinfo->output_scanline) == 0)
            return false;
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

} // namespace

// A decompressor lives from one picture's header to the end of its decoding: keeping one per thread
// and resetting it between pictures saved nothing measurable (creating one takes a tenth of a
// microsecond), and a fresh one carries nothing over from a picture that failed.
struct JPEGDecoder::State {
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    jpeg_progress_mgr progress{};
    Transforms transforms;
    bool created = false;

    bool create()
    {
        cinfo = {};
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = leave;
        errors.pub.emit_message = emitMessage;
        errors.pub.output_message = outputMessage;
        if (!createGuarded(&cinfo, &errors)) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        progress.progress_monitor = monitorProgress;
        cinfo.progress = &progress;
        created = true;
        return true;
    }
};

JPEGDecoder::JPEGDecoder()
    : m_state(std::make_unique<State>())
{
}

JPEGDecoder::~JPEGDecoder() { abort(); }

void JPEGDecoder::abort()
{
    if (m_state->created)
        jpeg_destroy_decompress(&m_state->cinfo);
    m_state->created = false;
}

bool JPEGDecoder::readHeader(const uint8_t* data, size_t size, Header& header)
{
    abort();
    m_planeCount = 0;
    header = {};
    if (size == 0 || size > 0xFFFF'FFFFu || !m_state->create())
        return false;
    jpeg_decompress_struct& cinfo = m_state->cinfo;
    if (!readHeaderGuarded(&cinfo, &m_state->errors, data, static_cast<unsigned long>(size))) {
        abort();
        return false;
    }

    header.orientation = exifOrientation(cinfo);
    header.width = int(cinfo.image_width);
    header.height = int(cinfo.image_height);
    header.components = cinfo.num_components;
    switch (cinfo.jpeg_color_space) {
    case JCS_YCbCr: header.colour = Header::Colour::YCbCr; break;
    case JCS_GRAYSCALE: header.colour = Header::Colour::Grey; break;
    case JCS_RGB: header.colour = Header::Colour::RGB; break;
    case JCS_CMYK: header.colour = Header::Colour::CMYK; break;
    case JCS_YCCK: header.colour = Header::Colour::YCCK; break;
    default: header.colour = Header::Colour::Other;
    }
    if (cinfo.num_components == 1) {
        header.lumaPerChromaX = 1;
        header.lumaPerChromaY = 1;
    } else if (cinfo.num_components == 3) {
        const jpeg_component_info* c = cinfo.comp_info;
        const bool chromaAlike =
            c[1].h_samp_factor == c[2].h_samp_factor && c[1].v_samp_factor == c[2].v_samp_factor;
        if (chromaAlike && c[0].h_samp_factor % c[1].h_samp_factor == 0 &&
            c[0].v_samp_factor % c[1].v_samp_factor == 0) {
            header.lumaPerChromaX = c[0].h_samp_factor / c[1].h_samp_factor;
            header.lumaPerChromaY = c[0].v_samp_factor / c[1].v_samp_factor;
        }
    }
    return true;
}

bool JPEGDecoder::decode(int denominator, bool fastTransform)
{
    m_planeCount = 0;
    if (!m_state->created)
        return false;
    jpeg_decompress_struct& cinfo = m_state->cinfo;
    const bool planar = (cinfo.jpeg_color_space == JCS_YCbCr && cinfo.num_components == 3) ||
                        (cinfo.jpeg_color_space == JCS_GRAYSCALE && cinfo.num_components == 1);
    if (!planar || (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)) {
        abort();
        return false;
    }

    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(denominator);
    cinfo.raw_data_out = TRUE;
    cinfo.do_fancy_upsampling = FALSE;
    // Scaled transforms have no fast variant; and chroma blocks given the luma's scaled transform
    // above need the tables of the accurate one.
    cinfo.dct_method = fastTransform && denominator == 1 ? JDCT_IFAST : JDCT_ISLOW;

    // The decoder writes whole blocks, and whole iMCU rows of them: the planes take that size, so
    // it writes into them directly. Their rows hold whole MCUs: TurboJPEG's plane conversion reads
    // rows of whole chroma samples (378 luma samples for a 4:2:0 picture 377 wide), which at a
    // scaled size may be a block more than the decoder writes.
    const int scaled = DCTSIZE / denominator;
    const size_t mcusAcross = (size_t(cinfo.image_width) + size_t(cinfo.max_h_samp_factor) * DCTSIZE - 1) /
                              (size_t(cinfo.max_h_samp_factor) * DCTSIZE);
    JSAMPARRAY rows[3] = {};
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
        const jpeg_component_info& component = cinfo.comp_info[ci];
        const size_t stride = mcusAcross * size_t(component.h_samp_factor) * size_t(scaled);
        const size_t height =
            size_t(cinfo.total_iMCU_rows) * size_t(component.v_samp_factor) * size_t(scaled);
        if (stride == 0 || height == 0 || stride > 0x7FFF'FFFF || height > 0x7FFF'FFFF) {
            abort();
            return false;
        }
        m_planes[ci].resize(stride * height);
        m_rows[ci].resize(height);
        for (size_t y = 0; y < height; ++y)
            m_rows[ci][y] = m_planes[ci].data() + y * stride;
        rows[ci] = m_rows[ci].data();
        m_layout[ci] = {m_planes[ci].data(), int(stride), int(height)};
    }

    const int count = cinfo.num_components;
    const bool decoded = readPlanesGuarded(&cinfo, &m_state->errors, &m_state->transforms, scaled, rows);
    abort();
    if (!decoded)
        return false;
    m_planeCount = count;
    return true;
}

bool JPEGDecoder::decodePixels(int denominator, PixelOptions options, uint8_t* pixels, size_t stride)
{
    m_planeCount = 0;
    if (!m_state->created || !pixels)
        return false;
    jpeg_decompress_struct& cinfo = m_state->cinfo;
    const bool fourComponents = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const bool known = cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_GRAYSCALE ||
                       cinfo.jpeg_color_space == JCS_RGB || fourComponents;
    if (!known || options.cmyk != fourComponents ||
        (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)) {
        abort();
        return false;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(denominator);
    // BGRX in memory is 0xffRRGGBB on little-endian machines, Qt's RGB32; libjpeg-turbo fills X with 0xFF.
    if (options.cmyk)
        cinfo.out_color_space = JCS_CMYK;
    else
        cinfo.out_color_space = std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    cinfo.do_fancy_upsampling = options.fastUpsampling ? FALSE : TRUE;
    cinfo.dct_method = options.fastTransform && denominator == 1 ? JDCT_IFAST : JDCT_ISLOW;

    const auto width = JDIMENSION((cinfo.image_width + unsigned(denominator) - 1) / unsigned(denominator));
    const auto height = JDIMENSION((cinfo.image_height + unsigned(denominator) - 1) / unsigned(denominator));
    m_pixelRows.resize(height);
    for (JDIMENSION y = 0; y < height; ++y)
        m_pixelRows[y] = pixels + size_t(y) * stride;
    const bool decoded =
        readPixelsGuarded(&cinfo, &m_state->errors, &m_state->transforms, m_pixelRows.data(), width, height);
    abort();
    return decoded;
}

size_t JPEGDecoder::keptBytes() const
{
    size_t bytes = m_pixelRows.capacity() * sizeof(uint8_t*);
    for (int i = 0; i < 3; ++i)
        bytes += m_planes[i].capacity() + m_rows[i].capacity() * sizeof(uint8_t*);
    return bytes;
}

void JPEGDecoder::release()
{
    m_planeCount = 0;
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t>().swap(m_planes[i]);
        std::vector<uint8_t*>().swap(m_rows[i]);
        m_layout[i] = {};
    }
    std::vector<uint8_t*>().swap(m_pixelRows);
}

JPEGDecoder::Plane JPEGDecoder::plane(int index) const
{
    return index >= 0 && index < m_planeCount ? m_layout[index] : Plane{};
}
