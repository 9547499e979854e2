#pragma once

#include <QWidget>

// Over the preview: the separator-coloured rounded border, with the corners outside it in the
// page's colour again. Lets clicks through.
class PreviewBorder : public QWidget {
    Q_OBJECT
public:
    explicit PreviewBorder(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
