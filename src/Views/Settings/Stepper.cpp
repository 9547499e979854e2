#include "Views/Settings/Stepper.h"

#include <QToolButton>
#include <QVBoxLayout>

Stepper::Stepper(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_up = new QToolButton(this);
    m_up->setArrowType(Qt::UpArrow);
    m_up->setFixedSize(18, 11);
    m_up->setAccessibleName(QStringLiteral("Increase"));
    m_down = new QToolButton(this);
    m_down->setArrowType(Qt::DownArrow);
    m_down->setFixedSize(18, 11);
    m_down->setAccessibleName(QStringLiteral("Decrease"));
    layout->addWidget(m_up);
    layout->addWidget(m_down);
    connect(m_up, &QToolButton::clicked, this, [this] { emit stepped(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { emit stepped(-1); });
}

// A disabled button emits no clicked(), so a closed direction sends no step.
void Stepper::setLimits(bool canGoUp, bool canGoDown)
{
    m_up->setEnabled(canGoUp);
    m_down->setEnabled(canGoDown);
}
