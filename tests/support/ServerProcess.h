#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>

// A local test server run as a python3 script on 127.0.0.1: it prints "port N" once it listens,
// then one line per event, and quits when its standard input closes. Lines other than the port
// go to the owner's handler, on the thread the owner runs, whenever its event loop reads them.
class ServerProcess : public QObject {
    Q_OBJECT
public:
    using LineHandler = std::function<void(const QString& line)>;

    explicit ServerProcess(LineHandler onLine, QObject* parent = nullptr);
    ~ServerProcess() override;

    // Starts python3 with arguments (the script first) and waits (at most 10 s) until the server
    // says where it listens. False when it could not start.
    bool start(const QStringList& arguments);
    // Closes the server's standard input and waits for it to end (kills it after 5 s).
    void stop();
    int port() const { return m_port; }

private:
    void readLines();

    QProcess m_process;
    LineHandler m_onLine;
    QByteArray m_pending;
    int m_port = 0;
};
