#pragma once

#include "Views/Common/Appearance.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class StreamController;

// A small coloured circle for a controller's status, in the colours of the view it sits in.
// Main thread only.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    StatusDot(StreamController& stream, StatusScheme scheme, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {7, 7}; }
    // The colour it shows now.
    QColor color() const;
    // A colour of the view's own instead of the status's, and the words that say it to a screen
    // reader (none: the status's again).
    void setColorOverride(const std::optional<QColor>& color, const QString& words = QString());

    // A status in words, for a screen reader: "Live", "Connecting", "Failed: " and its message;
    // an idle camera in the settings header is about to connect.
    static QString describe(const StreamStatus& status, StatusScheme scheme = StatusScheme::Popover);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshName();

    QPointer<StreamController> m_stream;
    StatusScheme m_scheme;
    std::optional<QColor> m_override;
};
