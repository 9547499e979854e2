#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <mutex>

// The last non-empty line a child process wrote to its standard error, which becomes the failure
// message when the process ends. update() and finish() are called by the one reader of the
// stream; text() from any thread.
//
// A line may arrive over several reads: the unfinished end of one read is joined with the next,
// and counts as the last line already, so a process that ends without a final line break is
// still heard. Bytes that are not UTF-8 become U+FFFD; a character cut between two reads is
// decoded whole.
class LastLine {
public:
    // Lines for which `ignored` holds are passed over, as if never written (a program's notice
    // that is no failure).
    using Filter = std::function<bool(const QString& line)>;
    LastLine() = default;
    explicit LastLine(Filter ignored);

    void update(QByteArrayView data);
    // The stream has ended: a character left incomplete by the last read is replaced.
    void finish();
    QString text() const;
    // The line before text(): a program may give the cause on one line and its consequence on
    // the last ("Input/output error").
    QString previous() const;

    // Longer lines keep only their beginning.
    static constexpr qsizetype kMaxLength = 2000;

private:
    void take(const QString& decoded);
    bool counts(const QString& line) const;

    Filter m_ignored;
    mutable std::mutex m_lock;
    QString m_text;     // guarded by m_lock
    QString m_previous; // guarded by m_lock

    // Reader only.
    QByteArray m_carry;   // the first bytes of a UTF-8 sequence that the next read completes
    QString m_unfinished; // the text after the last line break so far
    QString m_lastLine;   // the newest finished line that counts
    QString m_lineBefore; // the one before it
};
