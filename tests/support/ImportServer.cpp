/*
 * Hands a JSON configuration to a server script through a temporary file and runs the script as a
 * child process on a chosen loopback host.
 */
#include "ImportServer.h"

#include <QJsonDocument>
#include <QRandomGenerator>

ImportServer::ImportServer(QJsonObject config, QString host, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_host(std::move(host))
{
}

ImportServer::~ImportServer() { m_server.stop(); }

bool ImportServer::start()
{
    if (!m_file.open())
        return false;
    m_file.write(QJsonDocument(m_config).toJson());
    // The file stays open, so its buffer must be flushed before the child reads it by name.
    m_file.flush();
    return m_server.start({QStringLiteral(VISTREL_IMPORT_SERVER_SCRIPT), QStringLiteral("--config"),
                           m_file.fileName(), QStringLiteral("--host"), m_host});
}

QString ImportServer::baseText() const
{
    return QStringLiteral("http://%1:%2").arg(m_host).arg(m_server.port());
}

QString ImportServer::freshHost()
{
    QRandomGenerator* random = QRandomGenerator::global();
    return QStringLiteral("127.%1.%2.%3")
        .arg(random->bounded(100, 250))
        .arg(random->bounded(1, 250))
        .arg(random->bounded(2, 250));
}
