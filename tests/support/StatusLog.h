#pragma once

#include "ComparedTypes.h"

#include "Stream/StreamController.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QStringList>

// What a controller shows, as it happens: every status as text, in order ("idle", "connecting",
// "live" or the failure's message), the size of every picture, and the pictures themselves when
// the test asks for them (they are kept whole, so only for tests that look at a few). A QObject so
// that its connections end with it, before the controller's own end.
struct StatusLog : QObject {
    enum class Pictures { SizesOnly, Kept };

    explicit StatusLog(StreamController& controller, Pictures pictures = Pictures::SizesOnly)
    {
        QObject::connect(&controller, &StreamController::statusChanged, this,
                         [this, &controller] { lines.append(text(controller.status())); });
        QObject::connect(&controller, &StreamController::frameChanged, this, [this, &controller, pictures] {
            const QImage& frame = controller.frame();
            if (frame.isNull())
                return;
            sizes.append(frame.size());
            if (pictures == Pictures::Kept)
                frames.append(frame);
        });
    }

    static QString text(const StreamStatus& status)
    {
        switch (status.kind) {
        case StreamStatus::Kind::Idle: return QStringLiteral("idle");
        case StreamStatus::Kind::Connecting: return QStringLiteral("connecting");
        case StreamStatus::Kind::Live: return QStringLiteral("live");
        case StreamStatus::Kind::Failed: return status.message;
        }
        return {};
    }

    // The lines that are failures' messages.
    QStringList failures() const
    {
        QStringList result;
        for (const QString& line : lines)
            if (line != u"idle" && line != u"connecting" && line != u"live")
                result.append(line);
        return result;
    }

    QStringList lines;
    QList<QSize> sizes;
    QList<QImage> frames; // Pictures::Kept only
};
