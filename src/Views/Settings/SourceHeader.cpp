#include "Views/Settings/SourceHeader.h"

#include "Platform/UI/Symbols.h"
#include "Sources/SourceStore.h"
#include "Stream/PlayerProcess.h"
#include "Stream/StreamController.h"
#include "Stream/StreamServices.h"
#include "Views/Common/ActivitySpinner.h"
#include "Views/Common/Appearance.h"
#include "Views/Common/DimLayer.h"
#include "Views/Common/RetryCountdown.h"
#include "Views/Common/StaleBadge.h"
#include "Views/Common/StatusDot.h"
#include "Views/Common/VideoContent.h"
#include "Views/Settings/KindIcon.h"
#include "Views/Settings/PreviewBorder.h"
#include "Views/Settings/PreviewFrame.h"
#include "Views/Settings/SettingsEnvironment.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

SourceHeader::SourceHeader(SettingsEnvironment& env, const QUuid& id, QWidget* parent)
    : QWidget(parent)
    , m_env(env)
    , m_id(id)
    , m_stream(new StreamController(env.settings, env.keychain, env.services, this))
    , m_restart(new QTimer(this))
{
    m_restart->setSingleShot(true);
    connect(m_restart, &QTimer::timeout, this, [this] {
        if (const auto source = current(); source && !addressMissing(*source)) {
            m_stream->start(*source);
            emit restarted(*source);
        }
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(16);
    row->addWidget(buildPreview(), 0, Qt::AlignVCenter);
    row->addLayout(buildInfo(), 1);

    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (auto source = current()) {
            source->name = text;
            m_env.store.update(*source);
        }
    });
    m_countdown = new RetryCountdown(*m_stream, m_statusText);
    // The countdown also announces every new status.
    connect(m_countdown, &RetryCountdown::changed, this, &SourceHeader::refreshStatus);
    connect(m_stream, &StreamController::frameChanged, this, &SourceHeader::refreshStatus);
    // A player's size is the video's, which the camera's turn turns as it does the picture.
    connect(m_stream, &StreamController::turnChanged, this, &SourceHeader::refreshStatus);
    connect(m_stream, &StreamController::videoOutputChanged, this, [this] {
        // A player tells its picture's size by itself, without a decoded picture of the controller.
        if (PlayerProcess* player = m_stream->videoOutput().player())
            connect(player, &PlayerProcess::videoSizeChanged, this, &SourceHeader::refreshStatus,
                    Qt::UniqueConnection);
        refreshStatus();
    });
    connect(m_stream, &StreamController::hintChanged, this, &SourceHeader::refreshHint);
    connect(m_hintAction, &QPushButton::clicked, this, &SourceHeader::takeHintedKind);
    refresh();
    refreshStatus();
}

// The live picture on black in a rounded frame, with a spinner while connecting and a symbol
// when failed.
QWidget* SourceHeader::buildPreview()
{
    m_preview = new PreviewFrame(this);
    m_preview->setObjectName(QStringLiteral("preview"));
    m_preview->setAccessibleName(QStringLiteral("Preview"));
    m_picture = new VideoContent(*m_stream, false, true, m_preview);
    m_picture->setGeometry(m_preview->rect());
    auto* dim = new DimLayer(*m_stream, m_preview);
    dim->setContent(m_picture);
    dim->setGeometry(m_preview->rect());
    m_spinner = new ActivitySpinner(m_preview);
    m_spinner->move((m_preview->width() - m_spinner->width()) / 2,
                    (m_preview->height() - m_spinner->height()) / 2);
    m_failedSymbol = new QLabel(m_preview);
    m_failedSymbol->setObjectName(QStringLiteral("failedSymbol"));
    m_failedSymbol->setAccessibleName(QStringLiteral("No picture"));
    QColor dimWhite(Qt::white);
    dimWhite.setAlphaF(0.6);
    m_failedSymbol->setPixmap(
        Symbols::pixmap(QStringLiteral("video.slash"), QSize(22, 22), dimWhite, devicePixelRatioF()));
    m_failedSymbol->setAlignment(Qt::AlignCenter);
    m_failedSymbol->setGeometry(m_preview->rect());
    new StaleBadge(*m_stream, 6, m_preview);
    auto* border = new PreviewBorder(m_preview);
    border->setGeometry(m_preview->rect());
    return m_preview;
}

// The name field, the kind line and the status line beside the preview.
QLayout* SourceHeader::buildInfo()
{
    auto* info = new QVBoxLayout;
    info->setSpacing(6);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("nameField"));
    m_name->setPlaceholderText(QStringLiteral("Camera name"));
    m_name->setAccessibleName(QStringLiteral("Camera name"));
    m_name->setFrame(false);
    m_name->setFont(textFont(TextStyle::Title2, QFont::DemiBold));
    m_name->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    info->addWidget(m_name);

    auto* kindLine = new QHBoxLayout;
    kindLine->setSpacing(6);
    m_kindIcon = new KindIcon(SourceKind::Device, 16, this);
    m_kindLabel = secondaryLabel(QString(), this);
    m_kindLabel->setFont(textFont(TextStyle::Callout));
    kindLine->addWidget(m_kindIcon);
    kindLine->addWidget(m_kindLabel, 1);
    info->addLayout(kindLine);

    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(6);
    m_statusDot = new StatusDot(*m_stream, StatusScheme::Header, this);
    m_statusText = new QLabel(this);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    m_statusText->setFont(textFont(TextStyle::Callout));
    m_statusText->setWordWrap(true);
    m_statusText->setMaximumHeight(QFontMetrics(textFont(TextStyle::Callout)).lineSpacing() * 3 + 2);
    m_statusText->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_statusText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The dot sits on the first line of the text.
    auto* dotColumn = new QVBoxLayout;
    dotColumn->setContentsMargins(0, QFontMetrics(textFont(TextStyle::Callout)).ascent() - 6, 0, 0);
    dotColumn->addWidget(m_statusDot);
    dotColumn->addStretch(1);
    statusLine->addLayout(dotColumn);
    statusLine->addWidget(m_statusText, 1, Qt::AlignTop);
    info->addLayout(statusLine);

    // The hint lines up with the status text, past the dot.
    m_hint = new QWidget(this);
    auto* hintLayout = new QVBoxLayout(m_hint);
    hintLayout->setContentsMargins(7 + 6, 0, 0, 0);
    hintLayout->setSpacing(4);
    m_hintText = secondaryLabel(QString(), m_hint);
    m_hintText->setObjectName(QStringLiteral("hintText"));
    m_hintText->setFont(textFont(TextStyle::Footnote));
    m_hintText->setTextFormat(Qt::PlainText);
    m_hintText->setWordWrap(true);
    m_hintAction = new QPushButton(m_hint);
    m_hintAction->setObjectName(QStringLiteral("hintAction"));
    hintLayout->addWidget(m_hintText);
    hintLayout->addWidget(m_hintAction, 0, Qt::AlignLeft);
    m_hint->hide();
    info->addWidget(m_hint);
    info->addStretch(0);
    return info;
}

// Stops the stream while the child widgets that show it still exist; QWidget's destructor deletes
// them and the controller afterwards.
SourceHeader::~SourceHeader() { m_stream->stop(); }

// Looked up afresh on each call, so edits are never missed; callers treat an empty result as
// nothing to do.
std::optional<CameraSource> SourceHeader::current() const { return m_env.store.find(m_id); }

void SourceHeader::setToken(const QString& token)
{
    // The token is not part of the stored record, so it is kept here to make a change of it alter
    // the key.
    m_token = token;
    keyMaybeChanged();
}

void SourceHeader::refresh()
{
    const auto source = current();
    if (!source)
        return;
    if (m_name->text() != source->name)
        m_name->setText(source->name);
    m_kindIcon->setKind(source->kind);
    m_kindIcon->setAccessibleName(SourceKinds::label(source->kind));
    m_kindLabel->setText(SourceKinds::label(source->kind));
    m_picture->setMirror(source->mirror);
    // Like the mirror, a turn applies to the running preview at once.
    m_stream->setTurn(source->rotation, source->flipVertical);
    keyMaybeChanged();
    refreshStatus();
}

void SourceHeader::keyMaybeChanged()
{
    const auto source = current();
    if (!source)
        return;
    // Name and mirror are left out, so renaming or flipping the picture does not interrupt the
    // stream.
    const Key key{source->kind, source->url, source->deviceID, source->entity, source->interval, m_token};
    // An empty m_key equals no key, so the first call always passes.
    if (m_key == key)
        return;
    m_key = key;
    scheduleRestart();
}

void SourceHeader::scheduleRestart()
{
    if (!isVisible())
        return;
    // Nothing to connect to yet: the preview waits for the address, without a failure.
    if (const auto source = current(); source && addressMissing(*source)) {
        m_restart->stop();
        m_stream->stop();
        return;
    }
    m_restart->start(int(m_env.services.durations.headerRestart.count()));
}

bool SourceHeader::addressMissing(const CameraSource& source)
{
    return SourceKinds::facts(source.kind).fields.testFlag(KindField::Address) &&
           source.url.trimmed().isEmpty();
}

bool SourceHeader::awaitingAddress() const
{
    const auto source = current();
    return source && addressMissing(*source);
}

void SourceHeader::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a window is restored, and must not
    // restart the preview.
    if (!event->spontaneous())
        scheduleRestart();
}

void SourceHeader::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        // Without this a pending timeout would start the stream behind a hidden header.
        m_restart->stop();
        m_stream->stop();
    }
}

bool SourceHeader::restartPending() const { return m_restart->isActive(); }

QString SourceHeader::statusLine() const
{
    if (awaitingAddress())
        return QStringLiteral("Enter the camera's address.");
    const StreamStatus& status = m_stream->status();
    switch (status.kind) {
    case StreamStatus::Kind::Idle:
    case StreamStatus::Kind::Connecting: return QStringLiteral("Connecting…");
    case StreamStatus::Kind::Live: {
        QSize size = m_stream->frame().size();
        if (const PlayerProcess* player = m_stream->videoOutput().player(); size.isEmpty() && player)
            size = m_stream->turn().turned(player->videoSize());
        if (!size.isEmpty())
            return QStringLiteral("Live · %1×%2").arg(size.width()).arg(size.height());
        return QStringLiteral("Live");
    }
    case StreamStatus::Kind::Failed: return m_countdown ? m_countdown->text() : status.message;
    }
    return {};
}

QColor SourceHeader::statusColor() const { return m_statusDot->color(); }

void SourceHeader::refreshStatus()
{
    const bool prompt = awaitingAddress();
    const StreamStatus::Kind kind = prompt ? StreamStatus::Kind::Idle : m_stream->status().kind;
    m_statusText->setText(statusLine());
    m_preview->setAccessibleDescription(statusLine());
    setTextColor(m_statusText, kind == StreamStatus::Kind::Failed ? Colors::red : Colors::secondaryText);
    m_statusDot->setColorOverride(prompt ? std::optional<QColor>(Colors::gray) : std::nullopt,
                                  QStringLiteral("Waiting for the address"));
    m_spinner->setVisible(kind == StreamStatus::Kind::Connecting);
    m_failedSymbol->setVisible(kind == StreamStatus::Kind::Failed);
    refreshHint();
}

void SourceHeader::refreshHint()
{
    const std::optional<StreamHint>& hint = m_stream->hint();
    const auto source = current();
    // A hint that asks for the kind the camera has now is answered (its preview restarts soon).
    const bool shown = hint && source && !awaitingAddress() && hint->kind != source->kind;
    m_hint->setVisible(shown);
    if (!shown)
        return;
    m_hintText->setText(hint->text);
    m_hintAction->setVisible(hint->kind.has_value());
    if (hint->kind) {
        const QString label = SourceKinds::label(*hint->kind);
        m_hintAction->setText(QStringLiteral("Switch to %1").arg(label));
        m_hintAction->setAccessibleDescription(
            QStringLiteral("Makes this camera a camera of the kind %1.").arg(label));
    }
}

void SourceHeader::takeHintedKind()
{
    const std::optional<StreamHint>& hint = m_stream->hint();
    auto source = current();
    if (!hint || !hint->kind || !source)
        return;
    source->kind = *hint->kind;
    m_env.store.update(*source);
}
