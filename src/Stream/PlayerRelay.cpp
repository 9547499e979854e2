/*
 * Answers a player's HTTP requests on the loopback address by making them again towards the
 * camera. relayed() packs a camera address into a local path behind a random secret, and address()
 * unpacks it when the player asks for that path. For an accepted socket a RelayConnection reads
 * the request, fetches the address and looks at the first bytes of the body: a playlist is
 * gathered whole and its addresses rewritten through relayed(), so that the player comes back here
 * for them, while other bodies stream through with back-pressure. Failures are noted on the relay,
 * where PlayerProcess looks for its message. listen() must have succeeded before relayed() is
 * used, since the port is part of the address.
 */
#include "Stream/PlayerRelay.h"

#include "Net/HTTPFetch.h"
#include "Net/RequestPolicy.h"
#include "Stream/HLSPlaylist.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// What the player's request may take to arrive (on the same machine: at once), and its size.
constexpr auto kRequestWait = std::chrono::seconds(10);
// Tested only while the blank line that ends the head is still missing, so it bounds what an
// unfinished request can make m_head hold.
constexpr qsizetype kMaxRequestHead = 16 * 1024;
// Bytes waiting for the player beyond which the camera is read no further for now, and below
// which reading goes on.
constexpr qint64 kHoldAbove = 1024 * 1024;
// Kept well under kHoldAbove so that reading does not flip on and off with every write: held at
// just over 1 MiB, the camera is read again once less than 256 KiB waits.
constexpr qint64 kResumeBelow = 256 * 1024;

// Looks at every byte whatever the first difference, so the time taken does not tell how much of a
// guessed secret was right. Unequal lengths return early, which tells nothing new: the secret is
// 32 hex digits long in every run.
bool equalInConstantTime(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The last part of an address's path, as the name at the end of the relay's path: libavformat
// looks at names' extensions now and then.
QByteArray tailName(const QUrl& address)
{
    // Fully encoded, so the text is ASCII, and the percent signs then become underscores:
    // "cam%201.ts" gives "cam_201.ts". Nothing is lost by this or by the cut to 64, as address()
    // takes the camera's address from the part before the name.
    QByteArray name = address.fileName(QUrl::FullyEncoded).toLatin1().left(64);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            c = '_';
    return name.isEmpty() ? QByteArray("x") : name;
}

QByteArray statusLine(int status)
{
    const char* reason = status == 200   ? "OK"
                         : status == 206 ? "Partial Content"
                         : status == 404 ? "Not Found"
                         : status < 400  ? "Other"
                                         : "Error";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
}

// One request of the player, made again towards the camera and answered. Lives until the answer
// is sent or either side goes.
class RelayConnection : public QObject {
public:
    RelayConnection(PlayerRelay& relay, QTcpSocket* socket)
        : QObject(&relay)
        , m_relay(relay)
        , m_socket(socket)
    {
        // Taken over from the server, so the socket goes when this connection does. It stays a
        // descendant of the relay, which is how the relay's count of open sockets still finds it.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &RelayConnection::readRequest);
        connect(socket, &QTcpSocket::disconnected, this, &RelayConnection::end);
        connect(socket, &QTcpSocket::bytesWritten, this, &RelayConnection::written);
        auto* wait = new QTimer(this);
        wait->setSingleShot(true);
        // Also ends a connection refused before fetch() that still lingers, because m_requested
        // stays false there.
        connect(wait, &QTimer::timeout, this, [this] {
            if (!m_requested)
                end();
        });
        wait->start(kRequestWait);
    }

private:
    void readRequest()
    {
        // The signal comes again for anything sent after the request; those bytes are left unread.
        if (m_requested || m_ending)
            return;
        // A head may come in several pieces, so it is gathered and searched again from its start
        // each time.
        m_head += m_socket->readAll();
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_head.size() > kMaxRequestHead)
                answer(431);
            return;
        }
        const QByteArrayList lines = m_head.left(end).split('\n');
        const QByteArrayList request = lines.first().trimmed().split(' ');
        if (request.size() != 3 || !request[2].startsWith("HTTP/1."))
            return answer(400);
        // Looked up before the method is, so a request without the right secret gets 404 whatever
        // its method.
        const auto address = m_relay.address(request[1]);
        if (!address)
            return answer(404);
        if (request[0] != "GET")
            return answer(405);
        QByteArray range;
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare("Range", Qt::CaseInsensitive) == 0)
                range = line.mid(colon + 1).trimmed();
        }
        fetch(*address, range);
    }

    void fetch(const QUrl& address, const QByteArray& range)
    {
        // Set before the fetch starts: from here the wait timer no longer ends the connection, and
        // the fetch's own limits apply.
        m_requested = true;
        QNetworkRequest request(address);
        const QMap<QString, QString> headers = m_relay.headersFor(address);
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            request.setRawHeader(it.key().toLatin1(), it.value().toUtf8());
        // Set after the camera's headers, so the player's range replaces a Range among them.
        if (!range.isEmpty() && RequestPolicy::sendable(range))
            request.setRawHeader("Range", range);
        const PlayerRelay::Limits& limits = m_relay.limits();
        m_fetch = new HTTPFetch(m_relay.network(), request, RequestPolicy(),
                                HTTPFetch::Limits{limits.idle, limits.head}, this);
        HTTPFetch::Stream stream;
        stream.head = [this](const HTTPFetch::Answer& head, const QNetworkReply& reply) {
            headArrived(head, reply);
        };
        stream.body = [this](const QByteArray& bytes) { bodyArrived(bytes); };
        m_fetch->start(std::move(stream), [this](HTTPFetch::Result result) { fetched(std::move(result)); });
    }

    void headArrived(const HTTPFetch::Answer& head, const QNetworkReply& reply)
    {
        m_status = head.status;
        m_base = head.step.url;
        if (m_status < 200 || m_status > 299) {
            // The player reads the status ("HTTP error 404") and says so; the body is no use to it.
            m_relay.noteFailure(std::nullopt);
            return answer(m_status);
        }
        // Gathered now but sent by decide(), since a rewritten playlist needs a different length
        // and type.
        m_fields = "Connection: close\r\n";
        const QByteArray type = reply.rawHeader("Content-Type");
        if (!type.isEmpty() && RequestPolicy::sendable(type))
            m_fields += "Content-Type: " + type + "\r\n";
        for (const char* name : {"Content-Range", "Accept-Ranges"}) {
            const QByteArray value = reply.rawHeader(name);
            if (!value.isEmpty() && RequestPolicy::sendable(value))
                m_fields += QByteArray(name) + ": " + value + "\r\n";
        }
        // A compressed answer reaches us unpacked: its length is not the one that was sent.
        const QByteArray encoding = reply.rawHeader("Content-Encoding");
        bool lengthOK = false;
        const qint64 length = reply.rawHeader("Content-Length").toLongLong(&lengthOK);
        if (lengthOK && length >= 0 && (encoding.isEmpty() || encoding == "identity"))
            m_fields += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }

    void bodyArrived(const QByteArray& bytes)
    {
        if (m_passing) {
            pass(bytes);
            return;
        }
        m_body += bytes;
        // Until enough bytes for the signature are in, nothing is sent, so a fetch that fails this
        // early can still be answered with an error status.
        if (!m_playlist && m_body.size() >= HLSPlaylist::kSignatureBytes)
            decide();
        if (m_playlist && m_body.size() > PlayerRelay::kMaxPlaylist)
            fail(RequestFailure{RequestFailure::Kind::TooLarge});
    }

    // A playlist is kept whole to be rewritten; anything else is passed on as it comes.
    void decide()
    {
        if (HLSPlaylist::looksLikePlaylist(m_body.left(HLSPlaylist::kSignatureBytes))) {
            m_playlist = true;
            return;
        }
        m_passing = true;
        m_socket->write(statusLine(m_status) + m_fields + "\r\n");
        // Empties m_body, so the bytes already gathered go out once, ahead of those that
        // bodyArrived() passes on directly from now on.
        const QByteArray start = std::exchange(m_body, {});
        pass(start);
    }

    void pass(const QByteArray& bytes)
    {
        m_socket->write(bytes);
        // The socket's write buffer has no bound of its own: a player slower than the camera would
        // make it grow with the whole video. written() lifts the hold.
        if (m_fetch && m_socket->bytesToWrite() > kHoldAbove)
            m_fetch->hold(true);
    }

    void written()
    {
        if (m_fetch && m_socket->bytesToWrite() < kResumeBelow)
            m_fetch->hold(false);
        if (m_ending && m_socket->bytesToWrite() == 0)
            m_socket->disconnectFromHost();
    }

    void fetched(HTTPFetch::Result result)
    {
        // Let go of first, so that fail() and finish() below do not abort a fetch that is already
        // over.
        m_fetch->deleteLater();
        m_fetch = nullptr;
        if (auto* failure = std::get_if<RequestFailure>(&result))
            return fail(*failure);
        if (m_ending)
            return;
        m_relay.noteFailure(std::nullopt);
        // A body shorter than the signature, or an empty one, has not been decided on yet; its
        // head must still be sent.
        if (!m_passing && !m_playlist)
            decide();
        if (m_playlist) {
            const QByteArray body = HLSPlaylist::rewrite(
                m_body, m_base, [this](const QUrl& address) { return m_relay.relayed(address); });
            // Always 200 with a length of its own: the camera's status, range and length describe
            // the body before its addresses were rewritten.
            m_socket->write(statusLine(200) +
                            "Connection: close\r\nContent-Type: application/vnd.apple.mpegurl\r\n" +
                            "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
        finish();
    }

    void fail(const RequestFailure& failure)
    {
        if (m_ending)
            return;
        m_relay.noteFailure(failure);
        // The head with a success status has already gone out, so no error status can follow it.
        if (m_passing) {
            // Cut short: the player sees a body that broke off.
            m_socket->abort();
            return end();
        }
        answer(failure.kind == RequestFailure::Kind::Idle || failure.kind == RequestFailure::Kind::TimedOut
                   ? 504
                   : 502);
    }

    void answer(int status)
    {
        if (m_ending)
            return;
        m_socket->write(statusLine(status) + "Connection: close\r\nContent-Length: 0\r\n\r\n");
        finish();
    }

    // Ends once everything written has gone to the player.
    void finish()
    {
        m_ending = true;
        if (m_fetch) {
            m_fetch->abort();
            m_fetch->deleteLater();
            m_fetch = nullptr;
        }
        // With nothing left to write no bytesWritten signal will come, so the socket is closed
        // here; otherwise written() closes it after the last byte.
        if (m_socket->bytesToWrite() == 0)
            m_socket->disconnectFromHost();
    }

    void end()
    {
        // Reached from the disconnected signal, the wait timer and fail(), and abort() in fail()
        // can itself emit that signal; the flag lets the work be done once.
        if (m_gone)
            return;
        m_gone = true;
        m_ending = true;
        if (m_fetch)
            m_fetch->abort();
        deleteLater();
    }

    PlayerRelay& m_relay;
    QTcpSocket* m_socket;
    HTTPFetch* m_fetch = nullptr;
    QByteArray m_head;
    int m_status = 0;
    QUrl m_base;
    QByteArray m_fields;
    QByteArray m_body;
    bool m_requested = false; // the player's request has come; what follows it is not read
    bool m_playlist = false;
    bool m_passing = false;
    bool m_ending = false;
    bool m_gone = false;
};

} // namespace

PlayerRelay::PlayerRelay(QNetworkAccessManager& network, const QUrl& camera, QMap<QString, QString> headers,
                         Limits limits, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_camera(camera.adjusted(QUrl::RemoveUserInfo))
    , m_headers(std::move(headers))
    , m_limits(limits)
    , m_server(new QTcpServer(this))
{
    // Four 32-bit words from the system's generator make 16 bytes, written as 32 hex digits, which
    // cannot contain a slash and so keep the path's parts apart.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    m_secret = QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
    m_server->setMaxPendingConnections(kMaxConnections);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            // The socket just taken counts itself, hence "greater than": exactly kMaxConnections
            // may be open, and the next is dropped.
            if (findChildren<QTcpSocket*>().size() > kMaxConnections) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            new RelayConnection(*this, socket);
        }
    });
}

PlayerRelay::~PlayerRelay() = default;

// Port 0 lets the system choose a free one, which relayed() then reads back from the server.
bool PlayerRelay::listen() { return m_server->listen(QHostAddress::LocalHost, 0); }

QByteArray PlayerRelay::relayed(const QUrl& address) const
{
    // The URL-safe alphabet has neither "/" nor "?", so the encoded address stays one part of the
    // path, as address() expects.
    return "http://127.0.0.1:" + QByteArray::number(m_server->serverPort()) + '/' + m_secret + '/' +
           address.toEncoded().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
           '/' + tailName(address);
}

std::optional<QUrl> PlayerRelay::address(const QByteArray& target) const
{
    // A player may add a query of its own to an address it was given (a live playlist's reload
    // directives): it goes on to the camera with the address's own.
    const qsizetype mark = target.indexOf('?');
    const QByteArray path = mark < 0 ? target : target.left(mark);
    const QByteArray query = mark < 0 ? QByteArray() : target.mid(mark + 1);
    const QByteArrayList parts = path.split('/');
    // "", secret, address, name
    if (parts.size() != 4 || !parts[0].isEmpty() || !equalInConstantTime(parts[1], m_secret))
        return std::nullopt;
    // A character outside the alphabet makes the decoding fail instead of being skipped, which
    // would yield a different address. The padding that relayed() leaves out is not missed.
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[2], QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QUrl url = QUrl::fromEncoded(*decoded, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    if (!query.isEmpty()) {
        const QByteArray own = url.query(QUrl::FullyEncoded).toLatin1();
        // An address with "a=1" asked for with "b=2" goes to the camera as "a=1&b=2".
        url.setQuery(QString::fromLatin1(own.isEmpty() ? query : own + '&' + query), QUrl::StrictMode);
        if (!url.isValid())
            return std::nullopt;
    }
    return url;
}

QMap<QString, QString> PlayerRelay::headersFor(const QUrl& address) const
{
    // A playlist may name addresses on other hosts; those are fetched without the camera's
    // headers, so its credentials stay with its own origin.
    return RequestPolicy::sameOrigin(address, m_camera) ? m_headers : QMap<QString, QString>();
}
