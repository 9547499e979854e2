#pragma once

#include <QWidget>

class QTimer;

// A spinning activity indicator; its timer runs only while it is on screen. Main thread only.
class ActivitySpinner : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }
    bool spinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    int m_step = 0;
};
