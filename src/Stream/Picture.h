#pragma once

#include "Decode/PictureTurn.h"

#include <QByteArray>
#include <QImage>

// A decoded picture on its way to the views: the picture as shown, the compressed bytes it was
// decoded from (empty when it came some other way: a local camera's frame) and the turn it was
// decoded with. The bytes tell a new picture from a repeated one, and give the picture at full
// size again when it is saved. Implicitly shared: copies cost nothing. Any thread.
struct Picture {
    QImage image;
    QByteArray encoded;
    PictureTurn turn;
};
