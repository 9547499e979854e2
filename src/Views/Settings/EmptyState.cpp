/*
 * Builds a column of symbol, title, hint and add button, and switches the hint and the button on
 * whether there are cameras. The constructor ends in setHasCameras(), so the first state and later
 * ones take the same path. A click on the button goes out as addRequested() with the button
 * itself, which gives the receiver a widget to place its menu by.
 */
#include "Views/Settings/EmptyState.h"

#include "Platform/UI/Symbols.h"
#include "Views/Common/Appearance.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EmptyState::EmptyState(bool hasCameras, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyState"));
    auto* layout = new QVBoxLayout(this);
    // This stretch and the equal one at the end share the spare height, which holds the column in
    // the middle.
    layout->addStretch(1);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(Symbols::pixmap(QStringLiteral("web.camera"), QSize(40, 40), Colors::secondaryText,
                                      devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);
    auto* title = new QLabel(QStringLiteral("No Camera Selected"), this);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setFont(textFont(TextStyle::Title2, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    m_description = secondaryLabel(QString(), this);
    m_description->setObjectName(QStringLiteral("emptyDescription"));
    m_description->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_description);
    m_add = new QPushButton(QStringLiteral("Add Camera\u2026"), this);
    m_add->setObjectName(QStringLiteral("emptyAddButton"));
    connect(m_add, &QPushButton::clicked, this, [this] { emit addRequested(m_add); });
    layout->addWidget(m_add, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // Comes last because it writes to the hint and the button, which have to exist by then.
    setHasCameras(hasCameras);
}

void EmptyState::setHasCameras(bool hasCameras)
{
    m_description->setText(hasCameras ? QStringLiteral("Pick a camera on the left to edit it.")
                                      : QStringLiteral("Add a camera with + on the left."));
    m_add->setVisible(!hasCameras);
}
