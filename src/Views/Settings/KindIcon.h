#pragma once

#include "Sources/SourceKind.h"

#include <QWidget>

class QPainter;

// A camera kind's coloured badge: the kind's symbol in white on a rounded gradient square.
class KindIcon : public QWidget {
    Q_OBJECT
public:
    KindIcon(SourceKind kind, int size, QWidget* parent = nullptr);
    void setKind(SourceKind kind);
    SourceKind kind() const { return m_kind; }

    // Draws a badge of any colour and symbol into `rect` (also used for the "General" row).
    static void paintBadge(QPainter& painter, const QRectF& rect, const QColor& color, const QString& symbol,
                           double glyphFraction);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SourceKind m_kind;
    int m_size;
};
