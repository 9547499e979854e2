#pragma once

#include <QWidget>

class QFormLayout;
class QFrame;
class QLabel;
class QVBoxLayout;

// One section of a grouped form: an optional header, a rounded card holding the content, and
// an optional footer under it.
class FormSection : public QWidget {
    Q_OBJECT
public:
    FormSection(const QString& header, QWidget* parent = nullptr);

    QFrame* card() const { return m_card; }
    // A form of labelled rows filling the card.
    QFormLayout* addForm();
    void setFooter(QLabel* footer);

private:
    QFrame* m_card;
    QVBoxLayout* m_outer;
};
