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
    // A colour of the view's own instead of the status's (none: the status's again).
    void setColorOverride(const std::optional<QColor>& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<StreamController> m_stream;
    StatusScheme m_scheme;
    std::optional<QColor> m_override;
};
