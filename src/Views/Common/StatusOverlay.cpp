/*
 * Lays a spinner, a failure panel and a dimming layer over a picture. refresh() works out the
 * spinner, the panel, its message and the add button from the current status alone, so it can run
 * at any moment; the constructor, the countdown's changed() and setAddCamera() call it. The
 * buttons act through handlers connected in the constructor, which first check that their target
 * is there.
 */
#include "Views/Common/StatusOverlay.h"

#include "Platform/UI/Symbols.h"
#include "Stream/StreamController.h"
#include "Views/Common/ActivitySpinner.h"
#include "Views/Common/Appearance.h"
#include "Views/Common/DimLayer.h"
#include "Views/Common/RetryCountdown.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Members are built in the order the header declares them, and this list depends on it: m_failure
// must exist before the labels and buttons that take it as parent, and m_message before
// m_countdown, which ticks only while that label is visible.
StatusOverlay::StatusOverlay(StreamController& stream, bool compact, QWidget* parent)
    : QWidget(parent)
    , m_stream(&stream)
    , m_compact(compact)
    , m_dim(new DimLayer(stream, this))
    , m_spinner(new ActivitySpinner(this))
    , m_failure(new QWidget(this))
    , m_symbol(new QLabel(m_failure))
    , m_message(new QLabel(m_failure))
    , m_retry(new QPushButton(QStringLiteral("Try Again"), m_failure))
    , m_add(new QPushButton(QStringLiteral("Add Camera\u2026"), m_failure))
    , m_countdown(new RetryCountdown(stream, m_message))
{
    setPalette(overlayPalette(palette()));

    auto* outer = new QVBoxLayout(this);
    const int inset = compact ? 10 : 20;
    outer->setContentsMargins(inset, inset, inset, inset);
    outer->setSpacing(0);
    outer->addWidget(m_spinner, 0, Qt::AlignCenter);
    // The failure takes the whole width inside the insets: its text wraps only where it must.
    outer->addWidget(m_failure, 0, Qt::AlignVCenter);

    auto* stack = new QVBoxLayout(m_failure);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(compact ? 4 : 8);
    const QFont symbolFont = textFont(compact ? TextStyle::Body : TextStyle::Title2);
    const int symbolSize = QFontMetrics(symbolFont).height();
    m_symbol->setPixmap(Symbols::pixmap(QStringLiteral("video.slash"), {symbolSize, symbolSize},
                                        Colors::overlayText, devicePixelRatioF()));
    m_symbol->setAlignment(Qt::AlignCenter);
    m_symbol->setAccessibleName(QStringLiteral("No picture"));
    stack->addWidget(m_symbol, 0, Qt::AlignHCenter);

    m_message->setFont(textFont(compact ? TextStyle::Caption2 : TextStyle::Callout));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    // A message with angle brackets in it shows as written instead of being read as markup.
    m_message->setTextFormat(Qt::PlainText);
    // In a tile the message gets three lines at most, so its height cannot push the buttons
    // further down.
    if (compact)
        m_message->setMaximumHeight(3 * QFontMetrics(m_message->font()).lineSpacing());
    stack->addWidget(m_message);

    QFont small = m_retry->font();
    small.setPixelSize(11);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    for (QPushButton* button : {m_retry, m_add}) {
        button->setFont(small);
        button->setCursor(Qt::ArrowCursor);
        // Tab reaches the buttons, but a click on one does not move the keyboard focus to it.
        button->setFocusPolicy(Qt::TabFocus);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    stack->addLayout(buttons);
    m_retry->setAccessibleDescription(QStringLiteral("Connects to the camera again now"));
    m_add->setAccessibleDescription(QStringLiteral("Opens the settings to add a camera"));
    m_add->hide();
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_addCamera)
            m_addCamera();
    });
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (!m_stream)
            return;
        // A copy: start() clears the controller's own record before it reads its argument.
        const std::optional<CameraSource> source = m_stream->source();
        m_stream->start(source);
    });

    // The countdown also announces every new status.
    connect(m_countdown, &RetryCountdown::changed, this, &StatusOverlay::refresh);
    // changed() reports only later changes, so the state at construction is read here.
    refresh();
}

void StatusOverlay::setAddCamera(std::function<void()> addCamera)
{
    m_addCamera = std::move(addCamera);
    // Whether there is a callback decides if the add button may show, so a failure already on
    // screen is brought up to date.
    refresh();
}

void StatusOverlay::setContent(const VideoContent* content) { m_dim->setContent(content); }

void StatusOverlay::resizeEvent(QResizeEvent* event)
{
    // The dimming layer is in no layout, so it gets its size by hand here.
    QWidget::resizeEvent(event);
    // Under the spinner or the failure, over the whole picture.
    m_dim->setGeometry(rect());
    m_dim->lower();
}

void StatusOverlay::refresh()
{
    // A controller that is gone counts as idle: spinner and failure are both hidden.
    const StreamStatus status = m_stream ? m_stream->status() : StreamStatus::idle();
    m_spinner->setVisible(status.kind == StreamStatus::Kind::Connecting);
    const bool failed = status.kind == StreamStatus::Kind::Failed;
    if (failed)
        m_message->setText(m_countdown->text());
    // Started without a camera, or none is connected: the way to add one is right here.
    m_add->setVisible(failed && m_addCamera && m_stream && m_stream->noCameraToShow());
    // Hiding the panel hides m_message with it, which also ends the countdown's ticking.
    m_failure->setVisible(failed);
}
