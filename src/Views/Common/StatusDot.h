#pragma once

#include "Views/Common/Appearance.h"

#include <QPointer>
#include <QWidget>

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<StreamController> m_stream;
    StatusScheme m_scheme;
};
