#pragma once

class QWidget;

// What a window asks of the desktop beyond Qt's own window flags. Main thread.
namespace WindowHints {
// Keeps a top-level window out of the taskbar and the pager (_NET_WM_STATE_SKIP_TASKBAR and
// _NET_WM_STATE_SKIP_PAGER on X11), for a window that is no application window of its own. Called
// while the window is not shown (its show event will do): the window manager reads the state when
// the window is mapped. Does nothing on platforms without these hints.
void keepOutOfTaskbar(QWidget* window);
} // namespace WindowHints
