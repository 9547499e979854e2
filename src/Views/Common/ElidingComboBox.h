#pragma once

#include <QComboBox>

class QStyleOptionComboBox;

// A pop-up picker that shows a current text too long for its width cut short with an ellipsis,
// never cut off mid-letter. The list it opens shows every item whole. Main thread only.
class ElidingComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    // The current text as it is drawn at the present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int textRoom(const QStyleOptionComboBox& option) const;
};
