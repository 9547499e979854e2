#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The settings window's detail when no page is chosen: a symbol, "No Camera Selected" and a hint
// that depends on whether there are cameras at all; without any, "Add Camera…" under it.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(bool hasCameras, QWidget* parent = nullptr);
    void setHasCameras(bool hasCameras);
    QLabel* description() const { return m_description; }
    QPushButton* addButton() const { return m_add; }

signals:
    // "Add Camera…" was pressed; the add menu goes under the button.
    void addRequested(QWidget* button);

private:
    QLabel* m_description;
    QPushButton* m_add;
};
