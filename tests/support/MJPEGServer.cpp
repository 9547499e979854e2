#include "MJPEGServer.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

MJPEGServer::MJPEGServer(QObject* parent)
    : QObject(parent)
{
    addFrame(QStringLiteral("red"), solidJPEG(Qt::red, {640, 480}));
    addFrame(QStringLiteral("green"), solidJPEG(Qt::green, {640, 480}));
    addFrame(QStringLiteral("blue"), solidJPEG(Qt::blue, {1280, 720}));
    addFrame(QStringLiteral("thumb"), solidJPEG(Qt::yellow, {160, 120}));
}

MJPEGServer::~MJPEGServer() { stop(); }

QString MJPEGServer::scriptPath() { return QStringLiteral(VISTREL_MJPEG_SERVER_SCRIPT); }

QByteArray MJPEGServer::solidJPEG(const QColor& colour, const QSize& size, int quality)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

void MJPEGServer::addFrame(const QString& name, const QByteArray& jpeg)
{
    QFile file(m_frames.filePath(name + QStringLiteral(".jpg")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(jpeg);
}

bool MJPEGServer::useTLS()
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), m_frames.filePath(QStringLiteral("tls.key")),
                   QStringLiteral("-out"), m_frames.filePath(QStringLiteral("tls.pem"))});
    m_tls = openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
            openssl.exitCode() == 0 && !certificate().isEmpty();
    return m_tls;
}

QByteArray MJPEGServer::certificate() const
{
    QFile file(m_frames.filePath(QStringLiteral("tls.pem")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QScopeGuard<std::function<void()>> MJPEGServer::trustCertificate() const
{
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.addCaCertificates(QSslCertificate::fromData(certificate()));
    QSslConfiguration::setDefaultConfiguration(trusting);
    return QScopeGuard<std::function<void()>>(
        [original] { QSslConfiguration::setDefaultConfiguration(original); });
}

bool MJPEGServer::start()
{
    QStringList arguments{scriptPath(),
                          QStringLiteral("--frames-dir"),
                          m_frames.path(),
                          QStringLiteral("--watch-stdin"),
                          QStringLiteral("--lifetime"),
                          QStringLiteral("600")};
    if (m_tls)
        arguments << QStringLiteral("--tls-cert") << m_frames.filePath(QStringLiteral("tls.pem"))
                  << QStringLiteral("--tls-key") << m_frames.filePath(QStringLiteral("tls.key"));
    return m_server.start(arguments);
}

void MJPEGServer::stop() { m_server.stop(); }

QUrl MJPEGServer::url(const QString& pathAndQuery) const { return QUrl(urlText(pathAndQuery)); }

QString MJPEGServer::urlText(const QString& pathAndQuery) const
{
    return (m_tls ? QStringLiteral("https://127.0.0.1:%1%2") : QStringLiteral("http://127.0.0.1:%1%2"))
        .arg(m_server.port())
        .arg(pathAndQuery);
}

int MJPEGServer::requests(const QString& prefix) const
{
    int n = 0;
    for (const QString& path : m_requests)
        n += path.startsWith(prefix) ? 1 : 0;
    return n;
}

int MJPEGServer::closed(const QString& prefix) const
{
    int n = 0;
    for (const QString& path : m_closed)
        n += path.startsWith(prefix) ? 1 : 0;
    return n;
}

QStringList MJPEGServer::authorizations(const QString& prefix) const
{
    QStringList result;
    for (const auto& [path, header] : m_authorizations) {
        if (path.startsWith(prefix))
            result.append(header);
    }
    return result;
}

void MJPEGServer::handleLine(const QString& line)
{
    if (line.startsWith(u"auth ")) {
        const qsizetype space = line.indexOf(u' ', 5);
        m_authorizations.append({line.mid(5, space - 5), space < 0 ? QString() : line.mid(space + 1)});
    } else if (line.startsWith(u"request ")) {
        m_requests.append(line.mid(8));
        emit requestReceived(m_requests.last());
    } else if (line.startsWith(u"closed ")) {
        m_closed.append(line.mid(7));
        emit connectionClosed(m_closed.last());
    }
}
