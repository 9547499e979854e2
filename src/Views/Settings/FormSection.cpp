/*
 * Stacks an optional header, a rounded card and an optional footer in one vertical layout. The
 * constructor makes the first two; callers fill the card through addForm() or with a layout of
 * their own.
 */
#include "Views/Settings/FormSection.h"

#include "Views/Common/Appearance.h"

#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

FormSection::FormSection(const QString& header, QWidget* parent)
    : QWidget(parent)
    , m_outer(new QVBoxLayout(this))
{
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(6);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, this);
        title->setFont(textFont(TextStyle::Callout, QFont::DemiBold));
        setTextColor(title, Colors::secondaryText);
        title->setContentsMargins(10, 0, 0, 0);
        m_outer->addWidget(title);
    }
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("formCard"));
    // Selecting by object name keeps the background and border off the widgets inside the card,
    // which a rule without a selector would reach too.
    m_card->setStyleSheet(
        QStringLiteral("#formCard { background: palette(base); border: 1px solid palette(midlight); "
                       "border-radius: 8px; }"));
    m_outer->addWidget(m_card);
}

QFormLayout* FormSection::addForm()
{
    // This becomes the card's layout, and a widget takes just one: call it once, and not on a card
    // that already has a layout.
    auto* form = new QFormLayout(m_card);
    form->setContentsMargins(12, 10, 12, 10);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(10);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

void FormSection::setFooter(QLabel* footer)
{
    footer->setContentsMargins(10, 0, 10, 0);
    // The layout takes the label in as a child of the section. A second call would add another
    // footer below the first, not replace it.
    m_outer->addWidget(footer);
}
