/*
 * Keeps the newest counting line of a byte stream, and the one before it, ready for other threads.
 * Each read is joined to the bytes carried over, cut before a split character, decoded and passed
 * to take(), which splits it into lines. The reader works on its own fields without the lock and
 * publishes both results together under it.
 */
#include "Stream/LastLine.h"

#include <utility>

namespace {

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\u0085' || c == u'\u2028' ||
           c == u'\u2029';
}

// How many bytes at the end of `bytes` begin a UTF-8 sequence that they do not complete.
qsizetype incompleteTail(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    for (qsizetype i = n - 1; i >= 0 && i >= n - 4; --i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: its lead is further back
        // For a buffer ending in E2 82 the lead E2 asks for 3 bytes and 2 are there, so 2 are held
        // back; with AC behind them the result is 0.
        const qsizetype length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return n - i < length ? n - i : 0;
    }
    return 0;
}

} // namespace

LastLine::LastLine(Filter ignored)
    : m_ignored(std::move(ignored))
{
}

bool LastLine::counts(const QString& line) const
{
    return !line.isEmpty() && !(m_ignored && m_ignored(line));
}

void LastLine::update(QByteArrayView data)
{
    if (data.isEmpty())
        return;
    QByteArray bytes = m_carry + data.toByteArray();
    const qsizetype tail = incompleteTail(bytes);
    m_carry = bytes.right(tail);
    bytes.chop(tail);
    take(QString::fromUtf8(bytes));
}

void LastLine::finish()
{
    if (m_carry.isEmpty())
        return;
    take(QString::fromUtf8(m_carry)); // an incomplete sequence decodes as U+FFFD
    m_carry.clear();
}

QString LastLine::text() const
{
    std::lock_guard lock(m_lock);
    return m_text;
}

QString LastLine::previous() const
{
    std::lock_guard lock(m_lock);
    return m_previous;
}

void LastLine::take(const QString& decoded)
{
    bool changed = false;
    for (const QChar c : decoded) {
        if (isLineBreak(c.unicode())) {
            // In a CR LF pair the LF finds this empty, which counts() rejects, so the pair ends
            // one line.
            QString line = std::exchange(m_unfinished, QString());
            if (counts(line)) {
                m_lineBefore = std::exchange(m_lastLine, std::move(line));
                changed = true;
            }
        } else if (m_unfinished.size() < kMaxLength) {
            m_unfinished.append(c);
            changed = true;
        }
    }
    if (!changed)
        return;
    // The unfinished line is the newest text there is.
    const bool unfinishedCounts = counts(m_unfinished);
    QString newest = unfinishedCounts ? m_unfinished : m_lastLine;
    QString before = unfinishedCounts ? m_lastLine : m_lineBefore;
    if (newest.isEmpty())
        return;
    // Locked only now, so the filter never runs under the lock.
    std::lock_guard lock(m_lock);
    m_text = std::move(newest);
    m_previous = std::move(before);
}
