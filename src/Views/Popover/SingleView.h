#pragma once

#include <QPointer>
#include <QWidget>

#include <QUuid>

#include <functional>

class PictureActions;
class StaleBadge;
class QMenu;
class StatusOverlay;
class StreamController;
class VideoContent;

// The popover's camera area in single mode: the picture sized by the camera's aspect ratio
// (at most 1.25 × the width tall), centred on black in an area exactly `width` wide.
class SingleView : public QWidget {
    Q_OBJECT
public:
    SingleView(StreamController& stream, bool fallbackMirror, double width, QWidget* parent = nullptr);

    void setFallbackMirror(bool mirror);
    // What "Add Camera…" does while there is no camera to show.
    void setAddCamera(std::function<void()> addCamera);
    // What "Pin" in the picture's menu does with the camera shown.
    void setPin(std::function<void(const QUuid&)> pin) { m_pin = std::move(pin); }
    // The picture's menu, built fresh: save, copy and pin; the caller owns it.
    QMenu* buildContextMenu();
    PictureActions* pictureActions() const { return m_pictures; }
    void setWidth(double width);
    // The picture frame for a width and an aspect ratio (width / height).
    static QSize pictureFrame(double aspect, double width);
    QRect pictureRect() const;

    VideoContent* content() const { return m_content; }
    StatusOverlay* overlay() const { return m_overlay; }
    StaleBadge* staleBadge() const { return m_stale; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refresh();

    QPointer<StreamController> m_stream;
    bool m_fallbackMirror;
    double m_width;
    QWidget* m_frame;
    VideoContent* m_content;
    StatusOverlay* m_overlay;
    StaleBadge* m_stale;
    PictureActions* m_pictures;
    std::function<void(const QUuid&)> m_pin;
};
