#pragma once

#include <QAction>
#include <QString>

// The text a menu shows for an item: Qt takes "&&" for one "&" and drops a single "&", which
// marks the item's keyboard shortcut.
inline QString shownText(const QAction* action)
{
    const QString text = action->text();
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            shown += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == u'&') {
            shown += u'&';
            ++i;
        }
    }
    return shown;
}
