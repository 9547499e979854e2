#pragma once

#include <QWidget>

class QToolButton;

// Two small arrow buttons that step a value up and down.
class Stepper : public QWidget {
    Q_OBJECT
public:
    explicit Stepper(QWidget* parent = nullptr);
    QToolButton* up() const { return m_up; }
    QToolButton* down() const { return m_down; }
    void setLimits(bool canGoUp, bool canGoDown);

signals:
    void stepped(int direction);

private:
    QToolButton* m_up;
    QToolButton* m_down;
};
