#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QJsonArray;
class QJsonObject;
class TraySession;

// An application's accessible tree as a screen reader reads it over AT-SPI: the windows of the
// application on a tray session, read by tests/support/atspi_tree.py (the system's Python with
// AT-SPI's introspection data), with finders for what the tests look at.
class AccessibleTree {
public:
    struct Node {
        QString role; // AT-SPI's role name: "push button", "combo box", "list item", ...
        QString name;
        QString description;
        QStringList states; // "focused", "showing", "selected", ...
        QStringList labels; // the names of the nodes that label it
        QRect extents;      // on the screen
        QList<Node> children;

        bool has(const QString& state) const { return states.contains(state); }
        // The name, or for a node without one the name of what labels it.
        QString spokenName() const;
    };

    // Reads the tree of `app` on the session, waiting for it to appear at most `timeoutSeconds`;
    // without windows (and with a reason in error) when it could not.
    static AccessibleTree read(const TraySession& session, const QString& app = QStringLiteral("vistrel"),
                               int timeoutSeconds = 10);
    // Whether AT-SPI can be read here (the script's Python has it).
    static bool available();
    // The tree of JSON windows, as the reader prints it (its "windows").
    static AccessibleTree fromJSON(const QJsonArray& windows);
    static Node nodeFromJSON(const QJsonObject& node);
    static QString script();

    QList<Node> windows;
    QString error;

    // Every node, depth first.
    QList<const Node*> all() const;
    // The first node on screen ("showing") of this role and spoken name.
    const Node* find(const QString& role, const QString& name) const;
    const Node* focused() const;
    // The controls on screen that a screen reader could not name: each as "role \"name\"".
    QStringList unnamedControls() const;
};
