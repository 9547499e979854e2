#pragma once

#include "Stream/StreamController.h"

#include <QObject>
#include <QStringList>

// Every status a controller shows, as text, in order: "idle", "connecting", "live" or the
// failure's message.
struct StatusLog : QObject {
    explicit StatusLog(StreamController& controller)
    {
        QObject::connect(&controller, &StreamController::statusChanged, this, [this, &controller] {
            const StreamStatus& s = controller.status();
            switch (s.kind) {
            case StreamStatus::Kind::Idle: lines.append(QStringLiteral("idle")); break;
            case StreamStatus::Kind::Connecting: lines.append(QStringLiteral("connecting")); break;
            case StreamStatus::Kind::Live: lines.append(QStringLiteral("live")); break;
            case StreamStatus::Kind::Failed: lines.append(s.message); break;
            }
        });
    }
    QStringList lines;
};
