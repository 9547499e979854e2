/*
 * Maps text styles to fonts and stream states to colours, each through a switch over the enum. A
 * value outside the enum falls through to the unchanged application font or to plain grey.
 */
#include "Platform/UI/Appearance.h"

#include "Stream/StreamController.h"

#include <QApplication>

QFont textFont(TextStyle style)
{
    // Starts from the application's font, so family and weight follow the desktop and only the
    // size is set here.
    QFont font = QApplication::font();
    switch (style) {
    case TextStyle::Body: font.setPixelSize(13); break;
    case TextStyle::Callout: font.setPixelSize(12); break;
    case TextStyle::Caption: font.setPixelSize(10); break;
    case TextStyle::Caption2: font.setPixelSize(10); break;
    case TextStyle::Title2: font.setPixelSize(17); break;
    case TextStyle::Title3: font.setPixelSize(15); break;
    }
    return font;
}

QColor statusColor(const StreamStatus& status)
{
    switch (status.kind) {
    case StreamStatus::Kind::Idle: return QColor(0x8e, 0x8e, 0x93);
    case StreamStatus::Kind::Connecting: return QColor(0xff, 0x95, 0x00);
    case StreamStatus::Kind::Live: return QColor(0x34, 0xc7, 0x59);
    case StreamStatus::Kind::Failed: return QColor(0xff, 0x3b, 0x30);
    }
    return Qt::gray;
}
