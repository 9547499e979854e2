#pragma once

#include <QWidget>

// A line of text with an inline symbol in its middle ("Adds it to the grid the ⊞ button opens."),
// and the words a screen reader says for the symbol.
class SymbolText : public QWidget {
    Q_OBJECT
public:
    SymbolText(const QString& before, const QString& symbol, const QString& symbolWords, const QString& after,
               const QFont& font, const QColor& color, QWidget* parent = nullptr);
};
