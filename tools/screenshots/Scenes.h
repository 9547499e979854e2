#pragma once

#include <QImage>
#include <QString>

// The pictures of the screenshots' cameras, drawn here rather than filmed: a porch, a garden, a
// driveway and a garage at night, each with the caption and clock a camera burns into its
// picture. The same every time, on every machine (given the same font).
namespace Scenes {

enum class Scene { FrontDoor, Garden, Driveway, Garage };

QImage draw(Scene scene, const QString& caption);

} // namespace Scenes
