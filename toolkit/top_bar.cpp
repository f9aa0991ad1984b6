/*
 * Lays out a title and then buttons in one row, with a stretch between them taking the spare
 * width.
 */
#include "top_bar.h"

#include <QHBoxLayout>
#include <QLabel>

namespace toolkit {

TopBar::TopBar(QWidget *parent)
    : QFrame(parent)
    , m_title(new QLabel(this))
    , m_layout(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("topBar"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setFrameShape(QFrame::StyledPanel);
    m_title->setObjectName(QStringLiteral("title"));
    QFont font = m_title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    m_title->setFont(font);
    m_layout->setContentsMargins(16, 8, 8, 8);
    m_layout->addWidget(m_title);
    // Added once, ahead of any button: widgets appended later by addAction() land behind it, in
    // call order, at the trailing edge.
    m_layout->addStretch();
}

void TopBar::setTitle(const QString &title)
{
    m_title->setText(title);
    m_title->setAccessibleName(title);
}

void TopBar::addAction(QWidget *button)
{
    m_layout->addWidget(button);
}

} // namespace toolkit
