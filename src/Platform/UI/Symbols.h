#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// The symbol table: every symbol name the interface uses, each drawn by us as a monochrome
// SVG in the resources and tinted when it is painted, so one drawing serves light and dark
// panels. Main thread only (icons and pixmaps are GUI objects).
namespace Symbols {

// Every name the table draws, sorted.
QStringList names();
bool contains(const QString& name);

// The symbol in one colour, at any size. An unknown name gives a visible placeholder glyph,
// never an empty icon.
QIcon icon(const QString& name, const QColor& tint);
QPixmap pixmap(const QString& name, const QSize& logicalSize, const QColor& tint,
               qreal devicePixelRatio = 1.0);

// The 18 × 18 status-area glyph ("MenuIcon"): drawn in the panel's text colour with a thin
// halo of its background colour so it stays legible on light and dark panels.
QIcon menuIcon();
QIcon menuIcon(const QColor& glyph, const QColor& halo);

// The application's own colour icon (launcher, window icons).
QIcon appIcon();

} // namespace Symbols
