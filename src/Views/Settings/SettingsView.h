#pragma once

#include "Sources/SourceKind.h"
#include "Views/Settings/SettingsPage.h"

#include <QWidget>

#include <optional>

class GeneralPage;
class Sidebar;
class SourceEditor;
struct SettingsEnvironment;

// The settings window's content: the sidebar and the detail it chooses.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(SettingsEnvironment& env, bool startOnGeneral, QWidget* parent = nullptr);

    std::optional<SettingsPage> page() const { return m_page; }
    void setPage(const std::optional<SettingsPage>& page);
    // Deletes a camera and shows its neighbour, or General when none is left.
    void remove(const QUuid& id);
    void add(SourceKind kind);
    // "Import from Server…": a window-modal dialog; the first camera it adds is shown.
    void showImport();

    QString title() const;
    Sidebar* sidebar() const { return m_sidebar; }
    // The detail shown now: a SourceEditor, a GeneralPage or the empty state.
    QWidget* detail() const { return m_detail; }
    SourceEditor* editor() const;
    GeneralPage* generalPage() const;

signals:
    void titleChanged(const QString& title);
    void popoverWidthChanged(double width);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void storeChanged();
    void showDetail();

    SettingsEnvironment& m_env;
    bool m_startOnGeneral;
    std::optional<SettingsPage> m_page;
    Sidebar* m_sidebar;
    QWidget* m_detailHost;
    QWidget* m_detail = nullptr;
    // What m_detail was built for: the page, plus whether that camera existed.
    std::optional<SettingsPage> m_detailPage;
    bool m_detailIsEditor = false;
};
