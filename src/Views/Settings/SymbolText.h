#pragma once

#include <QWidget>

// A line of text with an inline symbol in its middle ("Adds it to the grid the ⊞ button opens.").
class SymbolText : public QWidget {
    Q_OBJECT
public:
    SymbolText(const QString& before, const QString& symbol, const QString& after, const QFont& font,
               const QColor& color, QWidget* parent = nullptr);
};
