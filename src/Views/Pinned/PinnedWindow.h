#pragma once

#include "Sources/CameraSource.h"

#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <memory>

class Keychain;
class PictureActions;
class QMenu;
class Settings;
class StaleBadge;
class StatusOverlay;
class StreamController;
class VideoContent;
struct StreamServices;

// One camera kept in view while the user works: a small window on top of the others, outside the
// taskbar, titled with the camera's name, that keeps its picture's shape when resized and its
// place and size for the next time. It runs its own controller (retries, status, dimming, the
// badge of a picture that stopped changing, like any view) from when it is shown until it is
// closed (its close button, Escape, "Close" in its menu). Main thread.
class PinnedWindow : public QWidget {
    Q_OBJECT
public:
    PinnedWindow(const CameraSource& camera, Settings& settings, const Keychain& keychain,
                 StreamServices& services, QWidget* parent = nullptr);
    ~PinnedWindow() override;

    QUuid id() const { return m_camera.id; }
    const CameraSource& camera() const { return m_camera; }
    // The camera's record changed: the name, the mirror and the turn apply at once, anything
    // else starts the camera again.
    void setCamera(const CameraSource& camera);
    // Saves its place and size, stops the camera and goes, without counting as closed by the
    // user (Vistrel ends, or the camera was deleted).
    void dismiss();

    StreamController& stream() const { return *m_stream; }
    VideoContent* content() const { return m_content; }
    StatusOverlay* overlay() const { return m_overlay; }
    StaleBadge* staleBadge() const { return m_stale; }
    PictureActions* pictureActions() const { return m_pictures; }
    // Its menu, built fresh: save, copy, close; the caller owns it.
    QMenu* buildContextMenu();

    // The size of the picture's shape closest to `size` within `room`: the side the user did not
    // change (`keepHeight`) follows the other.
    static QSize fitted(QSize size, double aspect, QSize room, bool keepHeight);

signals:
    // The user closed it.
    void closed(const QUuid& id);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void placeFirstTime();
    void settle();
    void storeGeometry();
    void startCamera();

    CameraSource m_camera;
    Settings& m_settings;
    std::unique_ptr<StreamController> m_stream;
    VideoContent* m_content;
    StatusOverlay* m_overlay;
    StaleBadge* m_stale;
    PictureActions* m_pictures;
    // After the user's resizing or moving settles: the picture's shape, and the place saved.
    QTimer m_settle;
    QSize m_settledSize;
    bool m_dismissed = false;
    bool m_fitting = false; // its own resize to the picture's shape is under way
};
