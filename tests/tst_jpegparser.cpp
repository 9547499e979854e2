/*
 * Cuts JPEG images out of byte streams with JPEGStreamParser and passes streams through
 * FrameAssembler, checking what comes out and how much stays buffered. Each cutting row pairs a
 * stream with the exact images expected; the stream is then run whole, in chunks and in scattered
 * pieces, so a result that depends on where it is cut fails. The parser carries state from one
 * feed to the next, so each of these runs starts with a parser of its own. The assembler tests
 * check which picture of a chunk is delivered, and at what size.
 */
#include "JPEGFixtures.h"
#include "Stream/FrameAssembler.h"
#include "Stream/JPEGStreamParser.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace JPEGFixtures;

namespace {

// fromHex skips characters that are not hex digits, so the strings can be grouped with spaces.
QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

// Feeds the stream in chunks of the given sizes (cycled) and collects every image returned.
QList<QByteArray> feedInChunks(JPEGStreamParser& parser, const QByteArray& stream, const QList<int>& sizes)
{
    QList<QByteArray> images;
    qsizetype at = 0;
    for (int i = 0; at < stream.size(); ++i) {
        // The last chunk is cut to what is left: sizes {2, 3, 5} split 12 bytes into 2, 3, 5 and
        // 2. The list must not be empty, and needs a size above zero or the loop would not
        // advance.
        const qsizetype n = std::min<qsizetype>(sizes[i % sizes.size()], stream.size() - at);
        images += parser.feed(stream.mid(at, n));
        at += n;
    }
    return images;
}

QList<QByteArray> feedInChunks(const QByteArray& stream, const QList<int>& sizes)
{
    JPEGStreamParser parser;
    return feedInChunks(parser, stream, sizes);
}

// Feeds the stream as views, in chunks that each come in several pieces (as between the framing of a
// chunked HTTP body): chunk sizes and piece sizes are cycled. Collects every image handed out.
QList<QByteArray> viewInPieces(const QByteArray& stream, const QList<int>& chunkSizes,
                               const QList<int>& pieceSizes)
{
    JPEGStreamParser parser;
    QList<QByteArray> images;
    qsizetype at = 0;
    // Runs on from chunk to chunk, so the pieces fall differently in each. Chunks of 5 with piece
    // sizes {2, 1} split as 2, 1, 2 and then 1, 2, 1, 1.
    int piece = 0;
    for (int i = 0; at < stream.size(); ++i) {
        const qsizetype n = std::min<qsizetype>(chunkSizes[i % chunkSizes.size()], stream.size() - at);
        QList<QByteArrayView> pieces;
        for (qsizetype used = 0; used < n; ++piece) {
            const qsizetype m = std::min<qsizetype>(pieceSizes[piece % pieceSizes.size()], n - used);
            // The views point into the stream itself, which must stay unchanged until
            // feedNewestFirst returns.
            pieces.append(QByteArrayView(stream.constData() + at + used, m));
            used += m;
        }
        QList<QByteArray> found;
        parser.feedNewestFirst(std::span<const QByteArrayView>(pieces.constData(), pieces.size()),
                               [&found](const QByteArray& image) {
                                   // Within a chunk the newest image comes first, so prepending
                                   // restores stream order: c, b, a becomes a, b, c. The bytes are
                                   // copied because the list outlives the call; returning false
                                   // lets the older images follow.
                                   found.prepend(QByteArray(image.constData(), image.size()));
                                   return false;
                               });
        images += found;
        at += n;
    }
    return images;
}

// Starts nested inside each other's first segment, all reaching the same scan, which a start of
// image then cuts short: each nested start fails only after walking the whole scan again.
QByteArray nestedStarts(int count, qsizetype scanBytes)
{
    QByteArray out;
    const int total = count * 6;
    for (int k = 0; k < count; ++k) {
        // A segment length counts its own two bytes, and the one of start k sits at offset 6k + 4,
        // so each segment ends at total. For 2000 starts total is 12000 and the lengths run from
        // 11996 down to 2. The length has 16 bits, so count can be 10923 at most.
        const int length = total - 6 * k - 4;
        out += QByteArray::fromHex("FFD8FFE0");
        out += char(length >> 8);
        out += char(length & 0xFF);
    }
    // The scan header has length 2, nothing but the length itself. The filler holds no FF, so no
    // marker ends the scan before the bytes that the caller appends.
    return out + QByteArray::fromHex("FFDA0002") + QByteArray(scanBytes, '\x11');
}

// A picture with detail, so its scan data is long and holds stuffed bytes.
QByteArray detailed(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    // A fixed seed gives the same pixels in each run, so a failing row can be repeated.
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xFF000000u);
    return encode(image, 95);
}

char dominant(const QImage& image)
{
    // Reads the centre pixel with wide limits, as JPEG does not keep colours exactly. A pixel with
    // no clear winner gives '?', which no expected string contains.
    const QRgb c = image.pixel(image.width() / 2, image.height() / 2);
    if (qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80)
        return 'r';
    if (qGreen(c) > 180 && qRed(c) < 80 && qBlue(c) < 80)
        return 'g';
    if (qBlue(c) > 180 && qRed(c) < 80 && qGreen(c) < 80)
        return 'b';
    return '?';
}

} // namespace

class TestJPEGParser : public QObject {
    Q_OBJECT

    QByteArray m_red = solid({32, 16}, Qt::red);
    QByteArray m_green = solid({32, 16}, Qt::green);
    QByteArray m_blue = solid({32, 16}, Qt::blue);

private slots:
    void cutsImages_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<QByteArray>>("expected");

        const QByteArray a = m_red;
        const QByteArray b = m_green;
        const QByteArray c = m_blue;
        // The declared length is the same whatever image follows, so a parser that trusted it
        // instead of the markers would cut in the wrong place.
        const QByteArray part = "--frameboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 1234\r\n\r\n";
        // Stuffed zero, restarts, a fill byte right before the end marker.
        const QByteArray escapes = hex("FFD8 FFDB0004AABB FFDA0003CC 12FF0034FFD056FFD7 FFFFD9");
        const QByteArray fills = hex("FFD8 FFFFFFE00004AABB FFFFFFD9");
        const QByteArray thumbnailed = withSegment(a, exifSegment(1, false, b));
        // Length 6 covers the length field and four bytes that look like an end and a start
        // marker. They must be skipped as segment data, or the image would be cut in two.
        const QByteArray commented = withSegment(a, hex("FFFE0006FFD9FFD8"));
        const QByteArray progressive = cjpeg(quadrants({48, 40}), {u"-progressive"_qs});
        const QByteArray restarts = cjpeg(quadrants({48, 40}), {u"-restart"_qs, u"1B"_qs});
        const QByteArray big = detailed({64, 48}, 7);
        // Makes sure that the pictures really have several scans and restart markers; without them
        // the two rows below would pass without testing anything special.
        QVERIFY(countMarkers(progressive, 0xDA) > 1);
        QVERIFY(countMarkers(restarts, 0xD0) > 0);

        QTest::newRow("one image") << a << QList{a};
        QTest::newRow("three images back to back") << a + b + c << QList{a, b, c};
        QTest::newRow("multipart parts") << part + a + "\r\n" + part + b + "\r\n--frameboundary\r\n"
                                         << QList{a, b};
        QTest::newRow("LF-only headers, doubled boundary")
            << "--frame\n--frame\ncontent-type:image/jpeg\n\n" + a + "\n--frame\n\n" + b << QList{a, b};
        QTest::newRow("padding after an image") << a + QByteArray(100, '\0') + b << QList{a, b};
        QTest::newRow("stuffed bytes, restarts and fill in scan") << escapes << QList{escapes};
        QTest::newRow("fill bytes before markers") << fills << QList{fills};
        // A length below 2 cannot even cover its own field, so this start is given up and the
        // search goes on to the whole image behind it.
        QTest::newRow("segment length 0") << hex("FFD8FFE00000") + a << QList{a};
        QTest::newRow("segment length 1") << hex("FFD8FFE00001") + a << QList{a};
        QTest::newRow("start of image inside an image") << hex("FFD8FFE00004AABB") + a << QList{a};
        QTest::newRow("FF D8 without FF is no start") << hex("FFD800FFD8") + a << QList{a};
        QTest::newRow("smallest image") << hex("FFD8FFD9") << QList{hex("FFD8FFD9")};
        QTest::newRow("Exif thumbnail inside") << thumbnailed << QList{thumbnailed};
        QTest::newRow("end marker inside a comment") << commented << QList{commented};
        QTest::newRow("progressive scans") << progressive << QList{progressive};
        QTest::newRow("restart markers") << restarts << QList{restarts};
        QTest::newRow("truncated image, then a whole one") << big.left(big.size() - 20) + b << QList{b};
        // The 2000 starts and the 256 KiB scan make a parser that walks the scan again for each
        // start read about 500 MiB, so this row also shows up as a slow test.
        QTest::newRow("nested starts that all fail") << nestedStarts(2000, 256 * 1024) + a << QList{a};
        QTest::newRow("noise only") << QByteArray(5000, 'x') + hex("FFD8") << QList<QByteArray>{};
    }

    void cutsImages()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QList<QByteArray>, expected);

        JPEGStreamParser parser;
        QCOMPARE(parser.feed(stream), expected);
        // Handed out as views, newest first, they are the same images.
        QList<QByteArray> viewed;
        JPEGStreamParser viewer;
        viewer.feedNewestFirst(stream.constData(), stream.size(), [&viewed](const QByteArray& image) {
            viewed.prepend(QByteArray(image.constData(), image.size()));
            return false;
        });
        QCOMPARE(viewed, expected);
        // However the stream is cut, the same images come out.
        QCOMPARE(feedInChunks(stream, {1}), expected);
        QCOMPARE(feedInChunks(stream, {2, 3, 5}), expected);
        // The fixed seed repeats the same cuts in each run. Chunks are 1 to 299 bytes and pieces 1
        // to 119, as the upper bound is excluded.
        QRandomGenerator random(42);
        for (int round = 0; round < 20; ++round) {
            QList<int> sizes;
            for (int i = 0; i < 16; ++i)
                sizes.append(random.bounded(1, 300));
            QCOMPARE(feedInChunks(stream, sizes), expected);
            QList<int> pieces;
            for (int i = 0; i < 7; ++i)
                pieces.append(random.bounded(1, 120));
            QCOMPARE(viewInPieces(stream, sizes, pieces), expected);
        }
        // The two extremes: the whole stream as one chunk of single bytes, then large chunks in
        // very uneven pieces.
        QCOMPARE(viewInPieces(stream, {int(stream.size())}, {1}), expected);
        QCOMPARE(viewInPieces(stream, {4096}, {7, 1, 300}), expected);
    }

    void signatureSplitAcrossChunks()
    {
        for (int split : {1, 2, 3}) {
            JPEGStreamParser parser;
            QVERIFY(parser.feed("noise" + m_red.left(split)).isEmpty());
            // One or two bytes, FF or FF D8, may still become a start and have to be kept while
            // the noise goes. With three the signature is complete and an image is in progress, so
            // the limit of 2 does not apply.
            QVERIFY(parser.bufferedBytes() <= 2 || split == 3);
            QCOMPARE(parser.feed(m_red.mid(split)), QList{m_red});
            QCOMPARE(parser.bufferedBytes(), 0); // the end marker was the last byte
        }
    }

    void keepsOnlyTheImageInProgress()
    {
        JPEGStreamParser parser;
        QVERIFY(parser.feed(QByteArray(100000, 'x')).isEmpty());
        QVERIFY(parser.bufferedBytes() <= 2);

        QCOMPARE(parser.newestImageSize(), 0);
        QVERIFY(parser.feed(m_blue + "\r\n--b\r\n\r\n" + m_red.left(100)).size() == 1);
        // The finished blue image and the part header are gone; what stays is exactly the 100
        // bytes of the red one.
        QCOMPARE(parser.bufferedBytes(), 100);
        QCOMPARE(parser.newestImageSize(), m_blue.size());
        QVERIFY(parser.feed(QByteArray()).isEmpty()); // an empty chunk changes nothing
        QCOMPARE(parser.bufferedBytes(), 100);
        QCOMPARE(parser.feed(m_red.mid(100) + "tail"), QList{m_red});
        QVERIFY(parser.bufferedBytes() <= 2);
        QCOMPARE(parser.newestImageSize(), m_red.size());
    }

    void endlessImageIsDropped()
    {
        JPEGStreamParser parser;
        QVERIFY(parser.feed(hex("FFD8FFDA0002")).isEmpty());
        const QByteArray scan(1024 * 1024, '\x11');
        qsizetype largest = 0;
        bool dropped = false;
        // Without a drop, the buffer after chunk i would hold i + 1 MiB and the 6 header bytes.
        // Less than i MiB therefore proves that data was let go; the largest size seen is held
        // against kMaxBuffered below.
        for (int i = 0; i < 18; ++i) {
            QVERIFY(parser.feed(scan).isEmpty());
            largest = std::max(largest, parser.bufferedBytes());
            dropped = dropped || parser.bufferedBytes() < i * scan.size();
        }
        QVERIFY(dropped);
        QVERIFY(largest <= JPEGStreamParser::kMaxBuffered);
        // The end of the dropped image is not taken for an image; the next one is found.
        QCOMPARE(parser.feed(hex("FFD9") + m_green), QList{m_green});
    }

    void assemblerDeliversNewest_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("delivered");

        // Complete by its markers, so the parser cuts it out, but it cannot be decoded. The
        // assembler then has to fall back to the next older image, here the green one.
        const QByteArray corrupt =
            withSegment(m_blue, hex("FFC00011 08 0000 0000 03 011100 021100 031100")); // frame of 0 × 0
        QTest::newRow("three in one chunk") << QList{m_red + m_green + m_blue} << u"b"_qs;
        QTest::newRow("newest undecodable") << QList{m_red + m_green + hex("FFD8FFD9")} << u"g"_qs;
        QTest::newRow("newest corrupt") << QList{m_red + m_green + corrupt} << u"g"_qs;
        QTest::newRow("none decodes") << QList{hex("FFD8FFD9") + hex("FFD8FFD9")} << QString();
        QTest::newRow("one per chunk") << QList{m_red, m_green, m_blue} << u"rgb"_qs;
        QTest::newRow("image across chunks")
            << QList{m_red.left(40), m_red.mid(40) + m_blue.left(3)} << u"r"_qs;
    }

    void assemblerDeliversNewest()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, delivered);

        QString seen;
        FrameAssembler assembler(std::make_shared<DecoderPool>(), std::nullopt, [&](const Picture& picture) {
            seen += QChar::fromLatin1(dominant(picture.image));
        });
        for (const QByteArray& chunk : chunks) {
            const qsizetype before = seen.size();
            assembler.feed(chunk);
            // At most one picture for each chunk, however many images it completes. Nothing waits
            // for events here, so the picture has to arrive before feed returns.
            QVERIFY(seen.size() - before <= 1);
        }
        QCOMPARE(seen, delivered);
    }

    void assemblerAppliesBudget()
    {
        QList<QSize> sizes;
        FrameAssembler assembler(std::make_shared<DecoderPool>(), 20,
                                 [&](const Picture& picture) { sizes.append(picture.image.size()); });
        assembler.feed(solid({64, 32}, Qt::red));
        // The width goes from 64 to 20, a factor of 0.3125, and the height from 32 to 10, so the
        // shape is kept.
        QCOMPARE(sizes, QList{QSize(20, 10)});
    }
};

QTEST_GUILESS_MAIN(TestJPEGParser)
#include "tst_jpegparser.moc"
