/*
 * Supplies one camera icon, taken from the desktop's icon theme or, failing that, painted here at
 * five sizes.
 */
#include "camera_icon.h"

#include <QPainter>
#include <QPixmap>

namespace toolkit {

namespace {

QPixmap drawnCamera(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes below use a 24 by 24 grid: at side 48 the scale is 2, so the body's corner (2, 6)
    // lands on pixel (4, 12).
    p.scale(side / 24.0, side / 24.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x42, 0x42, 0x42));
    p.drawRoundedRect(QRectF(2, 6, 20, 14), 2.5, 2.5);
    p.drawRect(QRectF(8, 3.5, 8, 3));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(12, 13), 4.6, 4.6);
    p.setBrush(QColor(0x42, 0x42, 0x42));
    p.drawEllipse(QPointF(12, 13), 3.0, 3.0);
    return pixmap;
}

} // namespace

QIcon cameraIcon()
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("camera-photo"));
    if (!icon.isNull())
        return icon;
    for (int side : { 16, 24, 32, 48, 64 })
        icon.addPixmap(drawnCamera(side));
    return icon;
}

} // namespace toolkit
