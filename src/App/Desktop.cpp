/*
 * Hands addresses and beeps to Qt, and keeps one shared instance created on first use.
 */
#include "App/Desktop.h"

#include <QApplication>
#include <QDesktopServices>

bool Desktop::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

void Desktop::beep() { QApplication::beep(); }

Desktop& Desktop::system()
{
    static Desktop desktop;
    return desktop;
}
