#pragma once

#include <QPointer>
#include <QWidget>

class StreamController;
class VideoContent;

// A dark translucent layer between a camera's picture and what is said over it: shown while the
// controller is connecting or has failed and the content under it shows a picture (or a video),
// and whenever that picture is one from before the current run, so the text reads on any picture
// and an old picture does not pass for a live one. Lets clicks through. Main thread only.
class DimLayer : public QWidget {
    Q_OBJECT
public:
    DimLayer(StreamController& stream, QWidget* parent = nullptr);

    // The content whose picture it dims; without one it never shows.
    void setContent(const VideoContent* content);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<StreamController> m_stream;
    QPointer<const VideoContent> m_content;
};
