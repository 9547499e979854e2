#pragma once

#include "AccessibleTree.h"

#include <QByteArray>
#include <QProcess>

#include <functional>
#include <optional>

// Follows the keyboard focus of an application on a tray session as a screen reader does, through
// AT-SPI's focus events (tests/support/atspi_tree.py --watch-focus): each node that gains the
// focus, with the tree of the window it is in. The one way to what a pop-up shows: toolkits list
// pop-ups among no application's windows. Started at once; ends with the object.
class AccessibleFocus {
public:
    struct Focus {
        AccessibleTree::Node node;
        AccessibleTree window; // the window the node is in, as it was then
    };

    explicit AccessibleFocus(const TraySession& session, const QString& app = QStringLiteral("vistrel"));
    ~AccessibleFocus();
    AccessibleFocus(const AccessibleFocus&) = delete;
    AccessibleFocus& operator=(const AccessibleFocus&) = delete;

    // Waits until it listens (bounded); false when it does not.
    bool waitUntilListening(int timeoutMs = 15000);
    // The next focus (since the last one taken) for which `wanted` holds, waiting at most
    // `timeoutMs`; earlier ones are passed over. None on time-out.
    std::optional<Focus> next(const std::function<bool(const Focus&)>& wanted, int timeoutMs = 10000);

private:
    bool takeLine(QByteArray& line, int timeoutMs);

    QProcess m_reader;
    QByteArray m_pending;
};
