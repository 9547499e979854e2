#pragma once

#include "Net/RequestPolicy.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

class QNetworkAccessManager;
class QTimer;

// One GET whose whole answer is wanted (a snapshot, a Home Assistant state), sent through a
// network manager under the request policy. Its redirects are followed here, by the policy's
// rules: the manager's own redirect policy would carry the Authorization header to whatever
// server a redirect names. Cookies are neither sent nor kept, nothing is cached, the body is
// capped, and the fetch ends after its total time, redirects included, however slowly the answer
// trickles in. Lives on its manager's thread; reports once through the callback given to
// start(), always on a later turn of the event loop, unless it is aborted or destroyed first.
class HTTPFetch : public QObject {
public:
    // The final answer, whatever its status: the caller decides what a status means.
    struct Answer {
        int status = 0;
        QByteArray body;
        RequestPolicy::Step step;       // the request that had this answer, after any redirects
        RequestPolicy::Headers headers; // the answer's own header lines, as they came
    };
    using Result = std::variant<Answer, RequestFailure>;
    using DoneCallback = std::function<void(Result result)>;
    struct Limits {
        std::chrono::milliseconds idle;  // without any byte
        std::chrono::milliseconds total; // for the whole fetch
        qint64 maxBody = RequestPolicy::kMaxWholeBody;
        // Ends at the final answer's head, without its body: where an address leads (a stream).
        bool headOnly = false;
    };

    HTTPFetch(QNetworkAccessManager& manager, QNetworkRequest request, RequestPolicy policy, Limits limits,
              QObject* parent = nullptr);
    ~HTTPFetch() override;
    HTTPFetch(const HTTPFetch&) = delete;
    HTTPFetch& operator=(const HTTPFetch&) = delete;

    void start(DoneCallback done);

    // A body passed on as it comes (a relay) instead of kept whole. The total time then counts
    // until the final answer's head; after it only the idle time does, and the body has no cap.
    struct Stream {
        // The final answer's head: its status, the request that had it (after any redirects) and
        // the reply, for its headers. May abort or destroy the fetch.
        std::function<void(const Answer& head, const QNetworkReply& reply)> head;
        // The next bytes of the body. May abort or destroy the fetch.
        std::function<void(const QByteArray& bytes)> body;
    };
    // As start(), with the body going to `stream`; `done` reports the end (an Answer without
    // body) or a failure, which may come after the head too.
    void start(Stream stream, DoneCallback done);
    // While held, the body waits in the reply, whose buffer then stops the reading: the receiver
    // cannot take more for now.
    void hold(bool held);
    // Ends the fetch; nothing is reported after it.
    void abort();

private:
    void send(const RequestPolicy::Step& step);
    void replyFinished();
    // The answer's head: a redirect is followed at once, a final answer ends a head-only fetch.
    void headArrived();
    // Hands what the reply holds to the stream, unless held.
    void pass();
    void finish(Result result);
    void dropReply();

    QNetworkAccessManager& m_manager;
    const QNetworkRequest m_request;
    const RequestPolicy m_policy;
    const Limits m_limits;
    DoneCallback m_done;
    // The manager deletes its replies when it goes, which may be before this fetch does.
    QPointer<QNetworkReply> m_reply;
    QTimer* m_deadline = nullptr;
    RequestPolicy::Step m_step; // what the reply outstanding asked
    int m_redirects = 0;
    bool m_timedOut = false;
    bool m_tooLarge = false;
    bool m_certificateRefused = false;
    bool m_ended = false;
    std::optional<Stream> m_stream;
    bool m_held = false;
    bool m_headPassed = false;
    bool m_finishPending = false; // the reply has finished while held, with bytes still in it
};
