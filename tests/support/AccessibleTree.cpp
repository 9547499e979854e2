/*
 * Reads an application's accessible tree by running a Python script and searches the result.
 * read() waits for the script and parses its JSON output, which fromJSON() and nodeFromJSON() turn
 * into nested nodes; a failure on the way leaves the windows empty. The finders all walk the flat
 * list that all() makes. That list points into the tree's own windows, so its pointers hold only
 * while the tree lives and is not changed.
 */
#include "AccessibleTree.h"

#include "TraySession.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

// A node goes in before its children, and its whole branch before its next sibling. The finders'
// "first" match follows from this order.
void collect(const AccessibleTree::Node& node, QList<const AccessibleTree::Node*>& into)
{
    into.append(&node);
    for (const AccessibleTree::Node& child : node.children)
        collect(child, into);
}

} // namespace

QString AccessibleTree::script() { return QStringLiteral(VISTREL_ATSPI_TREE_SCRIPT); }

AccessibleTree AccessibleTree::fromJSON(const QJsonArray& windows)
{
    AccessibleTree tree;
    for (const QJsonValue& window : windows)
        tree.windows.append(nodeFromJSON(window.toObject()));
    return tree;
}

// Builds a node and, by calling itself, everything below it. A key that is absent or of another
// type gives an empty string or list, so an incomplete object still makes a node.
AccessibleTree::Node AccessibleTree::nodeFromJSON(const QJsonObject& json)
{
    AccessibleTree::Node node;
    node.role = json.value(u"role").toString();
    node.name = json.value(u"name").toString();
    node.description = json.value(u"description").toString();
    for (const QJsonValue& state : json.value(u"states").toArray())
        node.states.append(state.toString());
    for (const QJsonValue& label : json.value(u"labels").toArray())
        node.labels.append(label.toString());
    const QJsonArray box = json.value(u"extents").toArray();
    // The four numbers are x, y, width and height. With any other count the rectangle stays null.
    if (box.size() == 4)
        node.extents = QRect(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt());
    for (const QJsonValue& child : json.value(u"children").toArray())
        node.children.append(nodeFromJSON(child.toObject()));
    return node;
}

QString AccessibleTree::Node::spokenName() const
{
    // A drop-down's name is its current text (as in GTK): its label names it.
    if (role == u"combo box") {
        // The first label that is not blank wins. Without one the result is empty and never the
        // current text, so a combo box showing "MJPEG" with no label counts as unnamed.
        for (const QString& label : labels)
            if (!label.trimmed().isEmpty())
                return label.trimmed();
        return {};
    }
    if (!name.trimmed().isEmpty())
        return name.trimmed();
    for (const QString& label : labels)
        if (!label.trimmed().isEmpty())
            return label.trimmed();
    return {};
}

// Tries the import in a short Python run: a missing module or version makes Python exit with a
// code other than 0. An interpreter that is absent, or that takes over 10 seconds, also gives
// false.
bool AccessibleTree::available()
{
    if (!QFileInfo(kPython).isExecutable())
        return false;
    QProcess probe;
    probe.start(kPython,
                {QStringLiteral("-c"), QStringLiteral("import gi; gi.require_version('Atspi', '2.0')")});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

AccessibleTree AccessibleTree::read(const TraySession& session, const QString& app, int timeoutSeconds)
{
    AccessibleTree tree;
    QProcess reader;
    reader.setProcessEnvironment(session.environment());
    reader.start(kPython, {script(), app, QStringLiteral("--timeout"), QString::number(timeoutSeconds)});
    // The process gets 20 seconds more than the script's own limit, so with 10 it may take 30.
    // That leaves the script time to give up by itself and say why on its error output, which is
    // used below.
    if (!reader.waitForFinished((timeoutSeconds + 20) * 1000)) {
        reader.kill();
        reader.waitForFinished(1000);
        tree.error = QStringLiteral("the AT-SPI reader did not finish");
        return tree;
    }
    if (reader.exitCode() != 0) {
        tree.error = QString::fromUtf8(reader.readAllStandardError()).trimmed();
        return tree;
    }
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(reader.readAllStandardOutput(), &parsed);
    if (parsed.error != QJsonParseError::NoError) {
        tree.error = parsed.errorString();
        return tree;
    }
    // The tree is replaced as a whole here, so error is empty after a successful read.
    tree = fromJSON(document.object().value(u"windows").toArray());
    return tree;
}

QList<const AccessibleTree::Node*> AccessibleTree::all() const
{
    QList<const Node*> nodes;
    for (const Node& window : windows)
        collect(window, nodes);
    return nodes;
}

// Both texts must match exactly, including case. The name is compared with the trimmed spoken
// name, so a combo box is found by its label and not by the text it shows.
const AccessibleTree::Node* AccessibleTree::find(const QString& role, const QString& name) const
{
    for (const Node* node : all())
        if (node->role == role && node->spokenName() == name && node->has(QStringLiteral("showing")))
            return node;
    return nullptr;
}

const AccessibleTree::Node* AccessibleTree::focused() const
{
    for (const Node* node : all())
        if (node->has(QStringLiteral("focused")))
            return node;
    return nullptr;
}

QStringList AccessibleTree::unnamedControls() const
{
    static const QStringList controls{
        QStringLiteral("push button"),   QStringLiteral("toggle button"), QStringLiteral("check box"),
        QStringLiteral("radio button"),  QStringLiteral("combo box"),     QStringLiteral("text"),
        QStringLiteral("password text"), QStringLiteral("list"),          QStringLiteral("list item"),
        QStringLiteral("slider"),        QStringLiteral("spin button"),   QStringLiteral("image"),
        QStringLiteral("menu item"),     QStringLiteral("page tab")};
    QStringList unnamed;
    for (const Node* node : all()) {
        if (!controls.contains(node->role) || !node->has(QStringLiteral("showing")))
            continue;
        const QString name = node->spokenName();
        // A symbol's name ("video.slash") is no word either.
        if (name.isEmpty() || (name.contains(u'.') && !name.contains(u' ')))
            unnamed.append(node->role + QStringLiteral(" \"") + name + u'"');
    }
    return unnamed;
}
