#pragma once

#include <QIcon>

namespace toolkit {

// The theme's camera icon where the platform has one, otherwise a small drawn camera.
QIcon cameraIcon();

} // namespace toolkit
