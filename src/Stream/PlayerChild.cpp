/*
 * Joins the channel to the player: command() turns incoming lines into calls on the engine and the
 * renderer, and the signals wired in start() turn their events into outgoing lines. start() builds
 * the engine first, since the renderer is made from its library and handle. Commands for the
 * renderer are ignored until it exists.
 */
#include "Stream/PlayerChild.h"

#include "Stream/PlayerChannel.h"
#include "Stream/PlayerEngine.h"
#include "Stream/SharedFrames.h"
#include "Stream/SoftwarePlayerRenderer.h"

#include <QUrl>

namespace {

QByteArray number(qint64 value) { return QByteArray::number(value); }

// Accepts 0 to 65536: "640" gives 640, while "-1", "70000" and "abc" give nothing. 0 has to pass,
// because "size 0 0" says that nobody shows the picture.
std::optional<int> dimension(const QByteArray& word)
{
    bool ok = false;
    const int value = word.toInt(&ok);
    return ok && value >= 0 && value <= 1 << 16 ? std::optional<int>(value) : std::nullopt;
}

} // namespace

PlayerChild::PlayerChild(UniqueFd channel, std::unique_ptr<SharedFrames> frames, QObject* parent)
    : QObject(parent)
    , m_channel(new PlayerChannel(std::move(channel), this))
    , m_frames(std::move(frames))
{
    connect(m_channel, &PlayerChannel::received, this, &PlayerChild::command);
    connect(m_channel, &PlayerChannel::closed, this, &PlayerChild::finished);
}

PlayerChild::~PlayerChild()
{
    m_renderer.reset(); // the render context goes before the core
    m_engine.reset();
}

bool PlayerChild::start()
{
    // The constructor accepts null frames; they become a failure here, sent as a bare "failed"
    // because the cause is empty.
    if (!m_frames) {
        fail({});
        return false;
    }
    m_engine = std::make_unique<PlayerEngine>();
    if (!m_engine->create()) {
        fail({});
        return false;
    }
    // The library and the handle may be used only because create() has succeeded.
    m_renderer = SoftwarePlayerRenderer::create(*m_engine->library(), m_engine->handle(), *m_frames);
    if (!m_renderer) {
        fail({});
        return false;
    }
    connect(m_engine.get(), &PlayerEngine::ready, this, [this] { m_channel->send("ready"); });
    connect(m_engine.get(), &PlayerEngine::videoSizeChanged, this, [this](QSize size) {
        m_channel->send("video " + number(size.width()) + ' ' + number(size.height()));
    });
    connect(m_engine.get(), &PlayerEngine::ended, this, [this] { m_channel->send("ended"); });
    connect(m_engine.get(), &PlayerEngine::failed, this, &PlayerChild::fail);
    // A picture in a slot: "NAME SEQ SLOT W H STRIDE".
    const auto inSlot = [this](const char* name) {
        // The inner lambda outlives inSlot, so it copies the name pointer; the names passed are
        // literals, which last as long as the process. Picture 7 in slot 1 at 640 × 360 with a
        // stride of 2560 becomes "frame 7 1 640 360 2560".
        return [this, name](int64_t sequence, int slot, QSize size, qsizetype stride) {
            m_channel->send(QByteArray(name) + ' ' + number(sequence) + ' ' + number(slot) + ' ' +
                            number(size.width()) + ' ' + number(size.height()) + ' ' + number(stride));
        };
    };
    connect(m_renderer.get(), &SoftwarePlayerRenderer::frameRendered, this, inSlot("frame"));
    connect(m_renderer.get(), &SoftwarePlayerRenderer::frameSkipped, this,
            [this] { m_channel->send("picture"); });
    connect(m_renderer.get(), &SoftwarePlayerRenderer::taken, this, inSlot("taken"));
    connect(m_renderer.get(), &SoftwarePlayerRenderer::nothingTaken, this,
            [this] { m_channel->send("taken"); });
    return true;
}

void PlayerChild::fail(const QString& cause)
{
    // A line break inside the cause would split it into two messages, so it becomes a space. The
    // cut keeps the line within kMaxLine: "failed " is 7 bytes and the cause at most 4080, 4087
    // together.
    QByteArray line = "failed";
    if (!cause.isEmpty())
        line += ' ' + cause.toUtf8().replace('\n', ' ').left(PlayerChannel::kMaxLine - 16);
    m_channel->send(line);
}

void PlayerChild::command(const QByteArray& line)
{
    // split() returns at least one word, even for an empty line, so first() has something to refer
    // to. Words are counted exactly: a doubled space adds an empty word, and the command is then
    // ignored like an unknown one.
    const QByteArrayList words = line.split(' ');
    const QByteArray& name = words.first();
    if (name == "open" && words.size() == 2 && !m_opened && m_engine) {
        // Set before play() is tried: a child plays one address, and a second open is ignored even
        // if the first failed.
        m_opened = true;
        // An address that strict parsing rejects gives an invalid URL, which play() refuses for
        // want of the http scheme.
        if (!m_engine->play(QUrl::fromEncoded(words[1], QUrl::StrictMode)))
            fail({});
    } else if (name == "size" && words.size() == 3 && m_renderer) {
        const auto width = dimension(words[1]);
        const auto height = dimension(words[2]);
        // One bad dimension drops the whole command, and the earlier size stays.
        if (width && height)
            m_renderer->setTargetSize(QSize(*width, *height));
    } else if (name == "take" && words.size() == 1 && m_renderer) {
        // The video's own size: the picture as it comes, not as a view shows it.
        m_renderer->take(m_engine->videoSize());
    } else if (name == "release" && words.size() == 2 && m_renderer) {
        // Words that are not numbers, 0 and negative values are dropped before they reach the
        // renderer.
        bool ok = false;
        const qint64 sequence = words[1].toLongLong(&ok);
        if (ok && sequence > 0)
            m_renderer->release(sequence);
    }
}
