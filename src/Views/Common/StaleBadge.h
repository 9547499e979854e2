#pragma once

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class StreamController;

// "No new picture for N s" on a dark capsule over a live picture that has stopped changing (the
// controller tells when), counting up every second; hidden otherwise. At the top-left corner of
// its parent, which calls place() when it changes size. Lets clicks through. Main thread.
class StaleBadge : public QWidget {
    Q_OBJECT
public:
    StaleBadge(StreamController& stream, int margin, QWidget* parent);

    QString text() const { return m_text; }
    static QString textFor(qint64 seconds);
    void place();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<StreamController> m_stream;
    const int m_margin;
    QTimer m_tick;
    QString m_text;
    // The badge as last drawn: it sits on the picture and is painted again with every new one.
    QPixmap m_drawn;
};
