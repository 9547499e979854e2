/*
 * Derives its own visibility from two inputs, the controller's status and what the content shows.
 * A change of either signals refresh(), which works the answer out anew, so no state has to be
 * kept in step.
 */
#include "Views/Common/DimLayer.h"

#include "Stream/StreamController.h"
#include "Views/Common/Appearance.h"
#include "Views/Common/VideoContent.h"

#include <QPainter>

DimLayer::DimLayer(StreamController& stream, QWidget* parent)
    : QWidget(parent)
    , m_stream(&stream)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&stream, &StreamController::statusChanged, this, &DimLayer::refresh);
    refresh();
}

void DimLayer::setContent(const VideoContent* content)
{
    // Otherwise the former content would go on triggering refresh(), and setting the same content
    // again would connect it twice.
    if (m_content)
        disconnect(m_content, nullptr, this, nullptr);
    m_content = content;
    if (content)
        connect(content, &VideoContent::shownChanged, this, &DimLayer::refresh);
    refresh();
}

void DimLayer::refresh()
{
    // Both pointers clear themselves when their object is destroyed; a missing controller then
    // counts as idle and missing content as showing nothing.
    const StreamStatus::Kind kind = m_stream ? m_stream->status().kind : StreamStatus::Kind::Idle;
    const bool busy = kind == StreamStatus::Kind::Connecting || kind == StreamStatus::Kind::Failed;
    const VideoContent::Shown shown = m_content ? m_content->shown() : VideoContent::Shown::Nothing;
    // A picture from before the run is never taken for a live one, whatever the run says.
    setVisible((busy && shown != VideoContent::Shown::Nothing) || shown == VideoContent::Shown::LastPicture);
}

void DimLayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Colors::pictureDim);
}
