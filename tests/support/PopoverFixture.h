#pragma once

// What the tests of the popover's views share: a live camera server, a settings scope, the camera
// list and a viewer over it, and a few helpers. Each test program derives its test class from
// PopoverFixture and calls setUp() and tearDown() from its init() and cleanup().

#include "ColourMJPEGServer.h"
#include "ComparedViewTypes.h"
#include "MJPEGServer.h"
#include "MediaServer.h"
#include "ShownText.h"
#include "TestCameras.h"
#include "TestScope.h"

#include "Platform/PlatformText.h"
#include "Platform/UI/PictureSurface.h"
#include "Platform/UI/VideoSurface.h"
#include "Sources/SourceStore.h"
#include "Stream/StreamController.h"
#include "Viewer/PictureFile.h"
#include "Viewer/Viewer.h"
#include "Views/Common/ActivitySpinner.h"
#include "Views/Common/DimLayer.h"
#include "Views/Common/ElidingComboBox.h"
#include "Views/Common/PictureActions.h"
#include "Views/Common/PictureNotice.h"
#include "Views/Common/RetryCountdown.h"
#include "Views/Common/StaleBadge.h"
#include "Views/Common/StatusDot.h"
#include "Views/Common/StatusOverlay.h"
#include "Views/Common/VideoContent.h"
#include "Views/Popover/BottomBar.h"
#include "Views/Popover/GridView.h"
#include "Views/Popover/NameBadge.h"
#include "Views/Popover/PopoverView.h"
#include "Views/Popover/SingleView.h"
#include "Views/Popover/TileView.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTcpServer>
#include <QToolButton>
#include <QtTest>

using Mode = Viewer::Mode;

// An address on 127.0.0.1 where nothing listens: the controller fails and keeps its aspect.
inline QString refusedAddress()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port.
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), since a server that no longer listens reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return u"http://127.0.0.1:%1/video"_qs.arg(port);
}

// The picture is 64 pixels wide: columns 0 to 31 keep the left colour and 32 to 63 get the right
// one.
inline QImage halves(const QColor& left, const QColor& right)
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(left);
    for (int y = 0; y < image.height(); ++y)
        for (int x = image.width() / 2; x < image.width(); ++x)
            image.setPixelColor(x, y, right);
    return image;
}

// Texts come raw, with the "&" of a keyboard shortcut still in them, and hidden actions are listed
// too. A separator shows as "-", so a test can compare the grouping as well.
inline QStringList actionTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts.append(action->isSeparator() ? u"-"_qs : action->text());
    return texts;
}

class PopoverFixture : public QObject {
protected:
    ColourMJPEGServer m_camera{QColor(20, 200, 60)};
    std::unique_ptr<TestScope> m_scope;
    std::unique_ptr<SourceStore> m_store;
    std::unique_ptr<Viewer> m_viewer;

    static CameraSource camera(const QString& name, SourceKind kind, const QString& url, bool inGrid = false)
    {
        return cameraRecord(kind, url, name, inGrid);
    }
    QList<CameraSource> streaming(int count, int inGrid = 0)
    {
        QList<CameraSource> list;
        for (int i = 0; i < count; ++i)
            list.append(camera(u"Cam %1"_qs.arg(i), SourceKind::MJPEG, m_camera.url(), i < inGrid));
        return list;
    }
    std::unique_ptr<StreamController> controller()
    {
        return std::make_unique<StreamController>(m_scope->settings(), m_scope->keychain, m_scope->services);
    }
    void show(Mode mode)
    {
        m_viewer->setMode(mode);
        m_viewer->setVisible(true);
        m_viewer->sync();
    }

    void setUp()
    {
        // Sets one duration and leaves the others at their defaults. Without a tearDown() before
        // it, this assignment would destroy the old scope while the old store and viewer still
        // exist.
        m_scope = std::make_unique<TestScope>(Durations{.listDebounce = std::chrono::milliseconds(20)});
        m_store = std::make_unique<SourceStore>(m_scope->settings(), m_scope->keychain);
        m_viewer =
            std::make_unique<Viewer>(*m_store, m_scope->settings(), m_scope->keychain, m_scope->services);
    }

    // The viewer goes first because it was given a reference to the store. The scope stays until
    // the next setUp() replaces it or the object ends.
    void tearDown()
    {
        m_viewer.reset();
        m_store.reset();
    }
};
