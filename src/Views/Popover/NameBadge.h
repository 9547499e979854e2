#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QPainter;
class StreamController;

// The camera's name with a status dot, on a dark capsule at a tile's bottom-left corner.
class NameBadge : public QWidget {
    Q_OBJECT
public:
    NameBadge(QString name, StreamController& stream, QWidget* parent = nullptr);
    // Lays the badge out for a tile of the given width.
    void fit(int tileWidth);
    QString shownText() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void draw(QPainter& painter, const QColor& dot) const;

    QString m_name;
    QString m_shown;
    QPointer<StreamController> m_stream;
    // The badge as last drawn, and what it was drawn for.
    QPixmap m_drawn;
    QSize m_drawnSize;
    double m_drawnRatio = 0;
    QColor m_drawnDot;
    QString m_drawnText;
};
