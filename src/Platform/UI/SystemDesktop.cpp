/*
 * Passes each desktop request straight to Qt and keeps no state.
 */
#include "Platform/UI/SystemDesktop.h"

#include <QApplication>
#include <QDesktopServices>

bool SystemDesktop::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

void SystemDesktop::beep() { QApplication::beep(); }
