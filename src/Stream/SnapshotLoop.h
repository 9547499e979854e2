#pragma once

#include "Net/HttpFetch.h"

#include <QByteArray>
#include <QImage>
#include <QNetworkRequest>
#include <QObject>

#include <cstdint>
#include <optional>

class BootTimer;
class QNetworkAccessManager;
class StreamController;

// Polls a snapshot address for one run of a controller: one request at a time, the body decoded
// on the thread pool, then a pause of `interval` seconds before the next fetch. Failed fetches
// are shown without a countdown and polling goes on. A fetch keeps the request policy and ends
// after the request timeout in all, its redirects included. Owned by the controller and living
// on the main thread; cancel() ends it at once, whatever it is waiting for.
class SnapshotLoop : public QObject {
    Q_OBJECT
public:
    SnapshotLoop(StreamController& controller, QNetworkRequest request, double interval,
                 std::optional<int> maxPixelSize, int64_t gen);
    ~SnapshotLoop() override;

    void begin();
    void cancel();

private:
    void fetch();
    void fetched(HttpFetch::Result result);
    void decoded(const QImage& image);
    void failed(const QString& message);
    void pause();
    bool current() const;

    StreamController& m_controller;
    const QNetworkRequest m_request;
    const double m_interval;
    const std::optional<int> m_maxPixelSize;
    const int64_t m_gen;
    QNetworkAccessManager* m_manager = nullptr;
    HttpFetch* m_fetch = nullptr;
    BootTimer* m_sleep = nullptr;
    bool m_cancelled = false;
};
