/*
 * Asks the stream controller for a picture and, when it arrives, either writes it to a file on a
 * worker thread or puts it on the clipboard. The outcome is shown in the notice over the view and
 * then signalled. The picture may come after this object is gone, so the callbacks hold a guarded
 * pointer and copies of the values they need.
 */
#include "Views/Common/PictureActions.h"

#include "Stream/StreamController.h"
#include "Stream/StreamServices.h"
#include "Viewer/PictureFile.h"
#include "Views/Common/PictureNotice.h"

#include <QClipboard>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QShortcut>
#include <QtConcurrent>

PictureActions::PictureActions(StreamController& stream, std::function<QString()> cameraName, QWidget* view)
    : QObject(view)
    , m_stream(&stream)
    , m_cameraName(std::move(cameraName))
    , m_notice(new PictureNotice(view))
{
}

void PictureActions::save()
{
    if (!m_stream || !m_stream->hasPicture())
        return;
    // The moment asked for names the file, however long the picture takes to come.
    const QDateTime at = QDateTime::currentDateTime();
    // Name, folder and notice duration are taken now, while the controller is known to exist; the
    // callback uses only these copies.
    const QString name = m_cameraName ? m_cameraName() : QString();
    const QString folder = PictureFile::folder();
    const auto shownFor = m_stream->services().durations.noticeShown;
    QPointer<PictureActions> self(this);
    m_stream->requestPicture([self, at, name, folder, shownFor](const QImage& picture) {
        if (!self)
            return;
        // PNG takes a while for a large picture: written off the main thread.
        auto* watcher = new QFutureWatcher<PictureFile::Result>(self);
        // Connected before the future is set, so that even a quick write is reported. With `self`
        // as context, nothing is reported once this object is destroyed.
        connect(watcher, &QFutureWatcher<PictureFile::Result>::finished, self, [self, watcher, shownFor] {
            // The deletion waits for the event loop, so the result can still be read below, and
            // the watcher is not destroyed inside its own signal.
            watcher->deleteLater();
            const PictureFile::Result result = watcher->result();
            if (const auto* saved = std::get_if<PictureFile::Saved>(&result)) {
                self->m_notice->showText(QStringLiteral("Saved to ") + PictureFile::shownPath(saved->path),
                                         shownFor);
                emit self->saved(saved->path);
            } else {
                const QString message = std::get<PictureFile::Failed>(result).message;
                self->m_notice->showText(message, shownFor);
                emit self->failed(message);
            }
        });
        // The task works on captured copies and touches no member, so it does not depend on this
        // object staying alive while it writes.
        watcher->setFuture(QtConcurrent::run(
            [picture, folder, name, at] { return PictureFile::save(picture, folder, name, at); }));
    });
}

void PictureActions::copy()
{
    if (!m_stream || !m_stream->hasPicture())
        return;
    QPointer<PictureActions> self(this);
    const auto shownFor = m_stream->services().durations.noticeShown;
    m_stream->requestPicture([self, shownFor](const QImage& picture) {
        // A request may end with a null picture; the clipboard then keeps its content, and neither
        // notice nor signal follows.
        if (!self || picture.isNull())
            return;
        QGuiApplication::clipboard()->setImage(picture);
        self->m_notice->showText(QStringLiteral("Picture copied"), shownFor);
        emit self->copied();
    });
}

void PictureActions::addTo(QMenu* menu, bool withShortcuts)
{
    // Availability is read once, when the menu is filled. save() and copy() check again, so an
    // item left enabled after the picture has gone does nothing.
    const bool available = m_stream && m_stream->hasPicture();
    QAction* save = menu->addAction(QStringLiteral("Save Picture"), this, &PictureActions::save);
    QAction* copy = menu->addAction(QStringLiteral("Copy Picture"), this, &PictureActions::copy);
    save->setEnabled(available);
    copy->setEnabled(available);
    if (withShortcuts) {
        save->setShortcut(QKeySequence::Save);
        copy->setShortcut(QKeySequence::Copy);
        // Shown beside the items; the window's own shortcuts do the work.
        save->setShortcutContext(Qt::WidgetShortcut);
        copy->setShortcutContext(Qt::WidgetShortcut);
    }
}

void PictureActions::addShortcuts(QWidget* window)
{
    // The window owns the shortcuts, while the connections end with this object.
    connect(new QShortcut(QKeySequence::Save, window), &QShortcut::activated, this, &PictureActions::save);
    connect(new QShortcut(QKeySequence::Copy, window), &QShortcut::activated, this, &PictureActions::copy);
}
