/*
 * Turns text styles, stream states and base palettes into the fonts, colours and palettes the
 * widgets use. The functions keep no state: most build a value from their arguments, textFont also
 * reads the application's font, and setTextColor alone changes a widget it is given.
 */
#include "Views/Common/Appearance.h"

#include "Stream/StreamController.h"

#include <QApplication>
#include <QLabel>

#include <cmath>

QFont textFont(TextStyle style, QFont::Weight weight)
{
    // Only the pixel size and the weight are replaced; the family and the rest follow the
    // application's font.
    QFont font = QApplication::font();
    switch (style) {
    case TextStyle::Body: font.setPixelSize(13); break;
    case TextStyle::Callout: font.setPixelSize(12); break;
    case TextStyle::Caption: font.setPixelSize(10); break;
    case TextStyle::Caption2: font.setPixelSize(10); break;
    case TextStyle::Footnote: font.setPixelSize(11); break;
    case TextStyle::Title2: font.setPixelSize(17); break;
    case TextStyle::Title3: font.setPixelSize(15); break;
    }
    font.setWeight(weight);
    return font;
}

QColor statusColor(const StreamStatus& status, StatusScheme scheme)
{
    switch (status.kind) {
    case StreamStatus::Kind::Idle: return scheme == StatusScheme::Header ? Colors::orange : Colors::gray;
    case StreamStatus::Kind::Connecting: return Colors::orange;
    case StreamStatus::Kind::Live: return Colors::green;
    case StreamStatus::Kind::Failed: return Colors::red;
    }
    // Reached only for a kind outside the four cases, each of which returns.
    return Colors::gray;
}

QPalette overlayPalette(const QPalette& base)
{
    QPalette palette = base;
    palette.setColor(QPalette::WindowText, Colors::overlayText);
    palette.setColor(QPalette::Text, Colors::overlayText);
    palette.setColor(QPalette::ButtonText, Colors::overlayText);
    palette.setColor(QPalette::Button, Colors::overlayButton);
    palette.setColor(QPalette::Window, Colors::overlayWindow);
    return palette;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    // Starting from the widget's own palette leaves its other roles alone.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    setTextColor(label, Colors::secondaryText);
    return label;
}

// 2.5 gives 3 and -2.5 gives -3.
int roundPoints(double value) { return int(std::lround(value)); }
