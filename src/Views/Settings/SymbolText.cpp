#include "Views/Settings/SymbolText.h"

#include "Platform/UI/Symbols.h"
#include "Views/Common/Appearance.h"

#include <QHBoxLayout>
#include <QLabel>

SymbolText::SymbolText(const QString& before, const QString& symbol, const QString& symbolWords,
                       const QString& after, const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* first = new QLabel(before, this);
    auto* glyph = new QLabel(this);
    const int size = QFontMetrics(font).height();
    glyph->setPixmap(Symbols::pixmap(symbol, QSize(size, size), color, devicePixelRatioF()));
    glyph->setAccessibleName(symbolWords);
    auto* last = new QLabel(after, this);
    for (QLabel* label : {first, last}) {
        label->setFont(font);
        setTextColor(label, color);
    }
    if (!before.isEmpty())
        layout->addWidget(first);
    else
        first->hide();
    layout->addWidget(glyph);
    layout->addWidget(last);
    layout->addStretch(1);
}
