#include "Views/Common/DimLayer.h"

#include "Stream/StreamController.h"
#include "Views/Common/Appearance.h"

#include <QPainter>

DimLayer::DimLayer(StreamController& stream, QWidget* parent)
    : QWidget(parent)
    , m_stream(&stream)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    for (auto signal : {&StreamController::statusChanged, &StreamController::frameChanged,
                        &StreamController::videoOutputChanged, &StreamController::playerReadyChanged})
        connect(&stream, signal, this, &DimLayer::refresh);
    refresh();
}

bool DimLayer::dims(const StreamController& stream)
{
    const StreamStatus::Kind kind = stream.status().kind;
    if (kind != StreamStatus::Kind::Connecting && kind != StreamStatus::Kind::Failed)
        return false;
    const VideoOutput& output = stream.videoOutput();
    return !stream.frame().isNull() || output.capture() || (output.player() && stream.playerReady());
}

void DimLayer::refresh() { setVisible(m_stream && dims(*m_stream)); }

void DimLayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Colors::pictureDim);
}
