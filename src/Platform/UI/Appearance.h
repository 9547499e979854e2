#pragma once

#include <QColor>
#include <QFont>

struct StreamStatus;

// Text styles of the interface, sized like the desktop toolkits' standard styles
// (sizes in device-independent pixels).
enum class TextStyle { Body, Callout, Caption, Caption2, Title2, Title3 };
QFont textFont(TextStyle style);

// The colour that stands for a controller's status: idle grey, connecting orange,
// live green, failed red.
QColor statusColor(const StreamStatus& status);
