// The start-up benchmark's reference for the account page: the same widgets written as a plain Qt
// form, in plain layouts, with no state layer, no network library and no window icon; shown at the
// application's size, quitting after its first painted frame. The widgets are the page's own, with
// what a user meets of them: their texts, the camera button's icon (toolkit's, the theme's where
// there is one) and the names they give assistive technology.

#include "bench_startup_report.h"

#include "toolkit/camera_icon.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QFrame *square(QColor color, const QString &accessibleName)
{
    auto *box = new QFrame;
    box->setAccessibleName(accessibleName);
    box->setFixedSize(200, 200);
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, color);
    box->setPalette(palette);
    return box;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("korVadel"));
    window.resize(800, 640);
    auto *page = new QVBoxLayout(&window);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto *bar = new QFrame;
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Button);
    bar->setFrameShape(QFrame::StyledPanel);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 8, 8, 8);
    auto *title = new QLabel(QStringLiteral("Inscription"));
    title->setAccessibleName(title->text());
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    title->setFont(font);
    barLayout->addWidget(title);
    barLayout->addStretch();
    auto *camera = new QToolButton;
    camera->setIcon(toolkit::cameraIcon());
    const int iconSide = camera->style()->pixelMetric(QStyle::PM_ToolBarIconSize);
    camera->setIconSize(QSize(iconSide, iconSide));
    camera->setAutoRaise(true);
    camera->setAccessibleName(QStringLiteral("Choisir une photo"));
    barLayout->addWidget(camera);
    page->addWidget(bar);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto *email = new QLineEdit;
    email->setPlaceholderText(QStringLiteral("email"));
    email->setAccessibleName(email->placeholderText());
    column->addWidget(email);
    auto *password = new QLineEdit;
    password->setPlaceholderText(QStringLiteral("password"));
    password->setAccessibleName(password->placeholderText());
    password->setEchoMode(QLineEdit::Password);
    column->addWidget(password);
    auto *primary = new QPushButton(QStringLiteral("S'inscrire"));
    primary->setAccessibleName(primary->text());
    column->addWidget(primary, 0, Qt::AlignHCenter);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Vous avez d'ja un compte?")));
    auto *toggle = new QPushButton(QStringLiteral("se connecter"));
    toggle->setFlat(true);
    toggle->setAccessibleName(toggle->text());
    row->addWidget(toggle);
    row->addStretch();
    column->addLayout(row);
    auto *squares = new QHBoxLayout;
    squares->setSpacing(0);
    auto *counter = square(QColor::fromRgba(0xFFF44336), QStringLiteral("null"));
    auto *counterText = new QLabel(QStringLiteral("null"), counter);
    counterText->setAlignment(Qt::AlignCenter);
    counterText->setGeometry(counter->rect());
    squares->addWidget(counter);
    squares->addWidget(square(QColor::fromRgba(0xFF009688), QStringLiteral("Aperçu de la photo")));
    squares->addWidget(square(QColor::fromRgba(0xFFF44336), QStringLiteral("Carré rouge")));
    squares->addWidget(new QLabel(QStringLiteral("VORTELAN")));
    squares->addStretch();
    column->addLayout(squares);
    column->addStretch();
    scroll->setWidget(content);
    page->addWidget(scroll);

    bench::reportAtFirstFrame();
    window.show();
    return app.exec();
}
