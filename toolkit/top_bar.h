#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QHBoxLayout;

namespace toolkit {

// A page's top bar: the title at the leading side, action buttons at the trailing side.
class TopBar : public QFrame
{
    Q_OBJECT
public:
    explicit TopBar(QWidget *parent = nullptr);
    void setTitle(const QString &title);
    void addAction(QWidget *button);

private:
    QLabel *m_title;
    QHBoxLayout *m_layout;
};

} // namespace toolkit
