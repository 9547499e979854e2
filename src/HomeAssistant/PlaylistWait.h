#pragma once

#include "HomeAssistant/HomeAssistant.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>

class HTTPFetch;
class QTimer;

// Asks for an HLS playlist until the server serves it: a plain GET (no credentials; the body is
// let go, gzip or not), a pause after every answer but 200, until 200 comes or the time is up. A
// request still out at the deadline is cut off there. Main thread; reports once through the
// callback given to start(), always from a later turn, and not at all once destroyed, which
// ends the request outstanding at once.
class PlaylistWait : public QObject {
public:
    using Done = std::function<void(bool served)>;

    PlaylistWait(const HomeAssistant::Connection& connection, QUrl url, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds pause, QObject* parent = nullptr);
    ~PlaylistWait() override;
    PlaylistWait(const PlaylistWait&) = delete;
    PlaylistWait& operator=(const PlaylistWait&) = delete;

    void start(Done done);

private:
    void ask();
    void finish(bool served);

    const HomeAssistant::Connection m_connection;
    const QUrl m_url;
    const std::chrono::milliseconds m_timeout;
    QDeadlineTimer m_deadline;
    Done m_done;
    HTTPFetch* m_fetch = nullptr;
    QTimer* m_pause = nullptr;
    bool m_finished = false;
};
