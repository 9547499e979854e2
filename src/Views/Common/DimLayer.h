#pragma once

#include <QPointer>
#include <QWidget>

class StreamController;

// A dark translucent layer between a camera's picture and what is said over it: shown while the
// controller is connecting or has failed and a picture (or a video) is still on screen, so the
// text reads on any picture and an old picture does not pass for a live one. Lets clicks
// through. Main thread only.
class DimLayer : public QWidget {
    Q_OBJECT
public:
    explicit DimLayer(StreamController& stream, QWidget* parent = nullptr);

    // Whether a controller in its present state has its picture dimmed.
    static bool dims(const StreamController& stream);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<StreamController> m_stream;
};
