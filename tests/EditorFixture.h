#pragma once

// What the tests of the camera editor and its header share: an editor over a settings fixture
// holding the camera (and its token), and helpers for its pickers. Each test program derives its
// test class from EditorFixture and calls tearDown() from its cleanup().

#include "FakeHomeAssistant.h"
#include "MJPEGServer.h"
#include "Platform/SecretServiceKeychain.h"
#include "SettingsFixture.h"
#include "Stream/StreamController.h"
#include "Views/Settings/KindIcon.h"
#include "Views/Settings/SourceEditor.h"
#include "Views/Settings/SourceHeader.h"
#include "Views/Settings/Stepper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

inline QStringList itemTexts(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << (box->itemData(i, Qt::AccessibleDescriptionRole).toString() == u"separator"
                      ? u"---"_qs
                      : box->itemText(i));
    return texts;
}

inline void choose(QComboBox* box, const QString& text)
{
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    emit box->activated(index);
}

class EditorFixture : public QObject {
protected:
    std::unique_ptr<SettingsFixture> m_fixture;
    std::unique_ptr<SourceEditor> m_editor;
    int m_deletes = 0;
    CaptureDeviceSystem m_devices; // what the next edit() reports as attached

    SourceEditor* edit(const CameraSource& camera, const QString& token = QString(),
                       const QList<CameraSource>& others = {})
    {
        m_editor.reset();
        m_fixture = std::make_unique<SettingsFixture>(QList<CameraSource>{camera} + others);
        m_fixture->scope.services.devices = m_devices;
        if (!token.isEmpty())
            m_fixture->keychain.set(token, canonicalText(camera.id));
        m_deletes = 0;
        m_editor = std::make_unique<SourceEditor>(*m_fixture->env, camera.id, [this] { ++m_deletes; });
        m_editor->show();
        return m_editor.get();
    }
    CameraSource stored() { return m_fixture->reloaded().first(); }

    void tearDown()
    {
        m_editor.reset();
        m_fixture.reset();
        m_devices = {};
    }
};
