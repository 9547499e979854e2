/*
 * Doubles every "&": "A & B" becomes "A && B".
 */
#include "Platform/UI/MenuText.h"

QString menuText(const QString& name)
{
    QString text = name;
    text.replace(u'&', QStringLiteral("&&"));
    return text;
}
