/*
 * Turns SVG resources into icons; the application's own keeps its colours, the others are shapes
 * filled with a tint. A symbol's name is resolved to a drawing, or to a fixed fallback, and its
 * path goes into an icon engine that renders afresh at the size and pixel ratio asked for. Engines
 * hold just a path and colours, while the parsed drawings sit in one shared cache. Each public way
 * in registers the resources before it looks anything up.
 */
#include "Platform/UI/Symbols.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <memory>

// Kept outside the namespace below, because Q_INIT_RESOURCE cannot be used inside one.
static void ensureResources()
{
    // The resources live in a static library: register them before the first lookup.
    static const bool done = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

const QString kSymbolDir = QStringLiteral(":/symbols/");
const QString kFallback = QStringLiteral("exclamationmark.triangle.fill");

QString resolve(const QString& name)
{
    ensureResources();
    // macOS names without a drawing of their own here.
    if (name == u"safari")
        return QStringLiteral("globe");
    if (QFile::exists(kSymbolDir + name + QStringLiteral(".svg")))
        return name;
    return kFallback;
}

// One renderer per drawing, shared by every icon that uses it.
std::shared_ptr<QSvgRenderer> renderer(const QString& path)
{
    // Entries stay until the program ends, and nothing locks the table, so callers must share one
    // thread.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    auto it = cache.find(path);
    if (it == cache.end())
        it = cache.insert(path, std::make_shared<QSvgRenderer>(path));
    return it.value();
}

// Renders the drawing into a transparent image of the given device size and fills its
// shape with one colour.
QImage tinted(QSvgRenderer& svg, const QSize& deviceSize, const QColor& tint)
{
    QImage image(deviceSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (deviceSize.isEmpty())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A drawing without a size of its own counts as a 24 by 24 square. One of 24 by 12 in a 32 by
    // 32 image is fitted to 32 by 16 and starts 8 pixels down.
    const QSizeF natural = svg.defaultSize().isEmpty() ? QSizeF(24, 24) : QSizeF(svg.defaultSize());
    QSizeF fitted = natural.scaled(QSizeF(deviceSize), Qt::KeepAspectRatio);
    const QRectF target((deviceSize.width() - fitted.width()) / 2,
                        (deviceSize.height() - fitted.height()) / 2, fitted.width(), fitted.height());
    svg.render(&p, target);
    // SourceIn keeps the coverage already drawn and replaces its colour, so soft edges survive and
    // the drawing's own colours do not matter.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), tint);
    return image;
}

// Paints a monochrome drawing in the tint of the moment; disabled icons are drawn faded.
class TintEngine : public QIconEngine {
public:
    TintEngine(QString path, QColor tint, std::optional<QColor> halo = std::nullopt)
        : m_path(std::move(path))
        , m_tint(tint)
        , m_halo(halo)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawImage(rect, render(rect.size(), mode, dpr));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        return QPixmap::fromImage(render(size, mode, 1.0));
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        QPixmap pm = QPixmap::fromImage(render(size, mode, scale));
        pm.setDevicePixelRatio(scale);
        return pm;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new TintEngine(m_path, m_tint, m_halo); }
    QString key() const override { return QStringLiteral("vistrel-tint"); }
    bool isNull() override { return !renderer(m_path)->isValid(); }

private:
    QImage render(const QSize& logical, QIcon::Mode mode, qreal dpr) const
    {
        // Rendering happens in device pixels; the ratio set on the result brings it back to
        // logical size.
        const QSize device = (QSizeF(logical) * dpr).toSize();
        QColor tint = m_tint;
        // Scales the tint's own alpha, so a tint at 0.8 fades to 0.28.
        if (mode == QIcon::Disabled)
            tint.setAlphaF(tint.alphaF() * 0.35f);
        QSvgRenderer& svg = *renderer(m_path);
        QImage glyph = tinted(svg, device, tint);
        if (!m_halo) {
            glyph.setDevicePixelRatio(dpr);
            return glyph;
        }
        // A one-pixel halo in the background colour around the glyph.
        const int r = std::max(1, int(dpr + 0.5));
        // Leaves room for the rim on both sides: 22 device pixels at ratio 2 give r = 2 and a
        // glyph of 18, whose copies start at 0, 2 or 4 and end at 22 at most.
        const QSize inner(std::max(1, device.width() - 2 * r), std::max(1, device.height() - 2 * r));
        const QImage core = tinted(svg, inner, tint);
        const QImage rim = tinted(svg, inner, *m_halo);
        QImage out(device, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter p(&out);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (dx || dy)
                    p.drawImage(QPoint(r + dx * r, r + dy * r), rim);
        // Drawn last, so that the glyph covers the middle of the eight shifted rim copies.
        p.drawImage(QPoint(r, r), core);
        p.end();
        out.setDevicePixelRatio(dpr);
        return out;
    }

    QString m_path;
    QColor m_tint;
    std::optional<QColor> m_halo;
};

} // namespace

QStringList Symbols::names()
{
    ensureResources();
    QStringList list;
    const QStringList files = QDir(kSymbolDir).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    for (const QString& file : files)
        list.append(file.chopped(4));
    return list;
}

// A name without a drawing resolves to a different one and fails the comparison; the alias does
// too, hence its own test.
bool Symbols::contains(const QString& name) { return resolve(name) == name || name == u"safari"; }

QIcon Symbols::icon(const QString& name, const QColor& tint)
{
    // QIcon takes ownership of the engine.
    return QIcon(new TintEngine(kSymbolDir + resolve(name) + QStringLiteral(".svg"), tint));
}

QPixmap Symbols::pixmap(const QString& name, const QSize& logicalSize, const QColor& tint,
                        qreal devicePixelRatio)
{
    return icon(name, tint).pixmap(logicalSize, devicePixelRatio);
}

QIcon Symbols::menuIcon()
{
    // The colours are read once, here: after a palette change the caller needs a new icon.
    const QPalette palette = QGuiApplication::palette();
    return menuIcon(palette.color(QPalette::WindowText), palette.color(QPalette::Window));
}

QIcon Symbols::menuIcon(const QColor& glyph, const QColor& halo)
{
    ensureResources();
    // Goes past the name lookup, so there is no fallback drawing, and the resources must be
    // registered here.
    return QIcon(new TintEngine(QStringLiteral(":/icons/menu-icon.svg"), glyph, halo));
}

QIcon Symbols::appIcon()
{
    ensureResources();
    return QIcon(QStringLiteral(":/icons/app.vistrel.Vistrel.svg"));
}
