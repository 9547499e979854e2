#include "Platform/UI/SystemDesktop.h"

#include <QApplication>
#include <QDesktopServices>

bool SystemDesktop::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

void SystemDesktop::beep() { QApplication::beep(); }

SystemDesktop& SystemDesktop::shared()
{
    static SystemDesktop desktop;
    return desktop;
}
