#pragma once

#include "Decode/DecoderPool.h"
#include "Net/HTTPFetch.h"
#include "Stream/Picture.h"
#include "Stream/StreamReporter.h"

#include <QByteArray>
#include <QImage>
#include <QNetworkRequest>
#include <QObject>

#include <optional>

class BootTimer;
struct StreamServices;

// Polls a snapshot address for one run of a controller, reporting through the run's reporter:
// one request at a time, the body decoded (and turned) on the thread pool, then a pause of
// `interval` seconds before the next fetch. Its picture counts as unchanged for three intervals
// when that is longer than the usual while. Failed fetches
// are shown without a countdown and polling goes on. A fetch keeps the request policy and ends
// after the request timeout in all, its redirects included, on the services' network session.
// Owned by its transport and living on the main thread; cancel() ends it at once, whatever it is
// waiting for.
class SnapshotLoop : public QObject {
    Q_OBJECT
public:
    // services must outlive the loop; its request timeout is read at every fetch. The interval
    // is the camera's as stored: whatever it is, the loop keeps to a sane pause.
    SnapshotLoop(StreamReporter reporter, QNetworkRequest request, double interval,
                 std::optional<int> maxPixelSize, StreamServices& services);
    ~SnapshotLoop() override;

    void begin();
    void cancel();

private:
    void fetch();
    void fetched(HTTPFetch::Result result);
    void decoded(const Picture& picture);
    void failed(const QString& message);
    void pause();
    bool current() const;

    const StreamReporter m_reporter;
    const QNetworkRequest m_request;
    const double m_interval;
    const std::optional<int> m_maxPixelSize;
    StreamServices& m_services;
    HTTPFetch* m_fetch = nullptr;
    BootTimer* m_sleep = nullptr;
    bool m_cancelled = false;
    const DecoderPool::Use m_decoders;
};
