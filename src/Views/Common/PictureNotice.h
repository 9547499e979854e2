#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>

// A line on a dark capsule at the bottom of a picture for a moment, such as where a saved picture
// went; shortened in the middle when the picture is narrow. Lets clicks through. Main thread.
class PictureNotice : public QWidget {
    Q_OBJECT
public:
    explicit PictureNotice(QWidget* parent);

    // Shows `text` for `duration`, replacing whatever it showed.
    void showText(const QString& text, std::chrono::milliseconds duration);
    QString text() const { return m_text; }
    void place();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_text;
    QString m_shown;
    QTimer m_hide;
};
