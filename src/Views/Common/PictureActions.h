#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class PictureNotice;
class QMenu;
class QWidget;
class StreamController;

// Saving and copying the picture of the camera a view shows: "Save Picture" writes it at the
// camera's own size as PNG into the pictures folder and says where for a moment, over the view;
// "Copy Picture" puts it on the clipboard. Both are offered only while there is a picture. The
// view's menus take the actions, its window the shortcuts (Ctrl+S, Ctrl+C). Main thread.
class PictureActions : public QObject {
    Q_OBJECT
public:
    // `cameraName` names the saved file; `view` shows the notice.
    PictureActions(StreamController& stream, std::function<QString()> cameraName, QWidget* view);

    void save();
    void copy();
    // "Save Picture" and "Copy Picture", enabled while there is a picture; with their shortcuts
    // shown when the window has them.
    void addTo(QMenu* menu, bool withShortcuts);
    // Ctrl+S and Ctrl+C while `window` (or a widget in it) has the keyboard.
    void addShortcuts(QWidget* window);

    PictureNotice* notice() const { return m_notice; }

signals:
    // After each save or copy, as it went: the file written, or the sentence shown instead.
    void saved(const QString& path);
    void failed(const QString& message);
    void copied();

private:
    QPointer<StreamController> m_stream;
    std::function<QString()> m_cameraName;
    PictureNotice* m_notice;
};
