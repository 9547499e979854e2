#pragma once

#include <QWidget>

class QLabel;

// The settings window's detail when no page is chosen: a symbol, "No Camera Selected" and a hint
// that depends on whether there are cameras at all.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(bool hasCameras, QWidget* parent = nullptr);
    void setHasCameras(bool hasCameras);
    QLabel* description() const { return m_description; }

private:
    QLabel* m_description;
};
