#pragma once

#include "Sources/CameraSource.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <optional>

class Keychain;
class Settings;
class SourceStore;
class StreamController;
struct StreamServices;

// The popover's model: decides which cameras are on screen (one camera, or the cameras of
// the multi-camera view) and alone starts and stops the controllers that feed the popover.
// Nothing runs while the popover is closed. Main thread only.
class Viewer : public QObject {
    Q_OBJECT
public:
    enum class Mode { Single, Grid };

    // One running grid camera: the camera as it was started, and its controller.
    struct Tile {
        CameraSource source;
        std::shared_ptr<StreamController> stream;
        QUuid id() const { return source.id; }
    };

    Viewer(SourceStore& store, Settings& settings, const Keychain& keychain, StreamServices& services,
           QObject* parent = nullptr);
    ~Viewer() override;

    Mode mode() const { return m_mode; }
    // Every assignment, also of the current mode, saves it and syncs.
    void setMode(Mode mode);

    const QList<Tile>& tiles() const { return m_tiles; }
    StreamController& single() const { return *m_single; }
    SourceStore& store() const { return m_store; }
    Settings& settings() const { return m_settings; }

    // Whether the popover's content is on screen; whoever changes it calls sync() right after.
    bool visible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }

    // Brings the running controllers in line with visibility, mode and the store.
    void sync();
    // Shows one camera large: selects it and switches to single mode.
    void focus(const QUuid& id);

    // The "popoverWidth" setting in points: 400 when absent or not a finite number, else kept
    // within 200–2000.
    static double widthSetting(Settings& settings);
    static constexpr double kDefaultWidth = 400;
    // The single camera's decoding budget: twice the width setting (800 when it is absent).
    static int singlePixelBudget(Settings& settings);
    static constexpr int kTilePixelBudget = 960;

    static QString rawValue(Mode mode);

signals:
    void modeChanged();
    void tilesChanged();

private:
    void selectionAnnounced();

    SourceStore& m_store;
    Settings& m_settings;
    const Keychain& m_keychain;
    StreamServices& m_services;
    Mode m_mode = Mode::Single;
    QList<Tile> m_tiles;
    std::unique_ptr<StreamController> m_single;
    bool m_visible = false;

    bool m_selectionPassed = false;
    std::optional<QUuid> m_lastSelection;
    QTimer m_listDebounce;
};
