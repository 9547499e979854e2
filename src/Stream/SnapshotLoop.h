#pragma once

#include <QByteArray>
#include <QImage>
#include <QNetworkRequest>
#include <QObject>

#include <cstdint>
#include <optional>

class BootTimer;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class StreamController;

// Polls a snapshot address for one run of a controller: one request at a time, the body decoded
// on the thread pool, then a pause of `interval` seconds before the next fetch. Failed fetches
// are shown without a countdown and polling goes on. A fetch, its redirects included, ends after
// the request timeout in all. Owned by the controller and living on the main thread; cancel()
// ends it at once, whatever it is waiting for.
class SnapshotLoop : public QObject {
    Q_OBJECT
public:
    // Bodies larger than this are not snapshots; the fetch is cut off.
    static constexpr qint64 kMaxBody = 64 * 1024 * 1024;

    SnapshotLoop(StreamController& controller, QNetworkRequest request, double interval,
                 std::optional<int> maxPixelSize, int64_t gen);
    ~SnapshotLoop() override;

    void begin();
    void cancel();

private:
    void fetch();
    void send(const QNetworkRequest& request);
    void fetched();
    // Follows a redirect answer of the current fetch; false when the answer is no redirect.
    bool redirected(QNetworkReply& reply, int code);
    void failed(const QString& message);
    void decoded(const QImage& image);
    void pause();
    bool current() const;

    StreamController& m_controller;
    const QNetworkRequest m_request;
    const double m_interval;
    const std::optional<int> m_maxPixelSize;
    const int64_t m_gen;
    QNetworkAccessManager* m_manager = nullptr;
    QNetworkReply* m_reply = nullptr;
    BootTimer* m_sleep = nullptr;
    QTimer* m_deadline = nullptr; // of the current fetch
    QNetworkRequest m_current; // what the current fetch asked last (after its redirects)
    int m_redirects = 0;
    bool m_cancelled = false;
    bool m_tooLarge = false;
    bool m_timedOut = false;
};
