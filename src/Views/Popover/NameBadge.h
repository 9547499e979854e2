#pragma once

#include <QPointer>
#include <QWidget>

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
    QString m_name;
    QString m_shown;
    QPointer<StreamController> m_stream;
};
