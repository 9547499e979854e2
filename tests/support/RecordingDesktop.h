#pragma once

#include "Browser/Desktop.h"

#include <QList>
#include <QUrl>

// A desktop that records what it is asked to do, and may refuse every address.
class RecordingDesktop : public Desktop {
public:
    bool refuse = false;
    QList<QUrl> opened;
    int beeps = 0;

    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return !refuse;
    }
    void beep() override { ++beeps; }
};
