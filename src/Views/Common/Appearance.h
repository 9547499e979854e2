#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QLabel;
class QWidget;
struct StreamStatus;

// The one place for the fonts and colours of Vistrel's views.

// Text styles of the interface, sized like the desktop toolkits' standard styles
// (sizes in device-independent pixels).
enum class TextStyle { Body, Callout, Caption, Caption2, Footnote, Title2, Title3 };
QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal);

namespace Colors {
inline const QColor secondaryText(0x6e, 0x6e, 0x73);
inline const QColor tertiaryText(0xa0, 0xa0, 0xa6);
inline const QColor gray(0x8e, 0x8e, 0x93);
inline const QColor orange(0xff, 0x95, 0x00);
inline const QColor green(0x34, 0xc7, 0x59);
inline const QColor red(0xff, 0x3b, 0x30);
// Texts and controls drawn over pictures, in the dark appearance.
inline const QColor overlayText(255, 255, 255, 217); // white at 85 %
inline const QColor hintText(255, 255, 255, 178);    // white at 70 %
inline const QColor overlayButton(0x3a, 0x3a, 0x3c);
inline const QColor overlayWindow(0x1c, 0x1c, 0x1e);
inline const QColor badgeBackground(0, 0, 0, 140);      // black at 55 %
inline const QColor pictureDim(0, 0, 0, 153);           // black at 60 %: a picture under a status
inline const QColor noticeBackground(0xff, 0xf4, 0xd6); // a pale yellow band above a window's content
inline const QColor noticeText(0x3d, 0x32, 0x00);       // its text, dark in either appearance
} // namespace Colors

// Where a status is shown: the popover's dots show an idle camera grey, the settings header,
// which is about to start its preview, orange.
enum class StatusScheme { Popover, Header };

// The colour that stands for a controller's status: idle grey (orange in the header),
// connecting orange, live green, failed red.
QColor statusColor(const StreamStatus& status, StatusScheme scheme = StatusScheme::Popover);

// The dark appearance of texts and controls drawn over pictures, on top of `base`.
QPalette overlayPalette(const QPalette& base);

// Sets the colour of a widget's text (labels, fields).
void setTextColor(QWidget* widget, const QColor& color);
// A label in the secondary text colour.
QLabel* secondaryLabel(const QString& text, QWidget* parent);

// Rounds to a whole number of points, halves away from zero.
int roundPoints(double value);
