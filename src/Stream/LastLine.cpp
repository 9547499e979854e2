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
        const qsizetype length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return n - i < length ? n - i : 0;
    }
    return 0;
}

} // namespace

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

void LastLine::take(const QString& decoded)
{
    QString newest;
    for (const QChar c : decoded) {
        if (isLineBreak(c.unicode())) {
            if (!m_unfinished.isEmpty())
                newest = std::exchange(m_unfinished, QString());
        } else if (m_unfinished.size() < kMaxLength) {
            m_unfinished.append(c);
        }
    }
    // The unfinished line is the newest text there is.
    if (!m_unfinished.isEmpty())
        newest = m_unfinished;
    if (newest.isEmpty())
        return;
    std::lock_guard lock(m_lock);
    m_text = std::move(newest);
}
