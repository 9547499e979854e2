#pragma once

#include "Sources/CameraSource.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <optional>

class Keychain;
class Settings;

// The user's camera list and the selected camera, kept in the settings file and announced
// on every assignment (one signal per assignment, even of an equal value). Main thread only.
class SourceStore : public QObject {
    Q_OBJECT
public:
    // Loads "sources" and "selectedSource" from settings; tokens of removed cameras go from keychain.
    SourceStore(Settings& settings, const Keychain& keychain, QObject* parent = nullptr);

    const QList<CameraSource>& sources() const { return m_sources; }
    // Every assignment saves: the whole list, one element, or a move.
    void setSources(QList<CameraSource> sources);
    // Replaces the camera with the same id (the first one), in place. False when there is none.
    bool update(const CameraSource& source);
    void move(qsizetype from, qsizetype to);

    std::optional<QUuid> selectedID() const { return m_selectedID; }
    void setSelectedID(std::optional<QUuid> id);

    // The selected camera, else the first one; none only for an empty list.
    std::optional<CameraSource> selected() const;
    // The cameras shown in the multi-camera view, in list order.
    QList<CameraSource> gridSources() const;
    std::optional<CameraSource> find(const QUuid& id) const;

    QUuid add(SourceKind kind);
    // Deletes the camera and its token; returns the camera the settings window shows next.
    std::optional<QUuid> remove(const QUuid& id);
    void setInGrid(const QUuid& id, bool value);

    static CameraSource defaultCamera();
    // The stored form of a list: compact JSON, or none when it cannot be encoded.
    static std::optional<QByteArray> encode(const QList<CameraSource>& sources);
    // The list in a stored value, or none when any part of it is unusable.
    static std::optional<QList<CameraSource>> decode(const QByteArray& data);
    // The camera that a user names on the command line: by its id (either case), else the first
    // of that name.
    static std::optional<CameraSource> named(const QList<CameraSource>& sources, const QString& nameOrID);

signals:
    void sourcesChanged();
    void selectedIDChanged();

private:
    void assignSources(QList<CameraSource> sources);
    void save();

    Settings& m_settings;
    const Keychain& m_keychain;
    QList<CameraSource> m_sources;
    std::optional<QUuid> m_selectedID;
};
