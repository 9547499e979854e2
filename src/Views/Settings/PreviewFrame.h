#pragma once

#include <QWidget>

// The preview's rounded frame in the source header: black underneath the picture.
class PreviewFrame : public QWidget {
    Q_OBJECT
public:
    explicit PreviewFrame(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
