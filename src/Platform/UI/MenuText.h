#pragma once

#include <QString>

// A name as a menu item's text, so that the menu shows it as typed: Qt reads a single "&" in
// an item's text as the mark of its keyboard shortcut and drops it ("Front & Back" would show
// as "Front  Back").
QString menuText(const QString& name);
