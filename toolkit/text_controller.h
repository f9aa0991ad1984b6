#pragma once

#include <QObject>
#include <QString>

class QLineEdit;

namespace toolkit {

// Holds the current text of an input field. It outlives the widgets that show it, so typed
// text survives every rebuild; the field and the program both read and write it.
class TextController : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    QString text() const { return m_text; }
    void setText(const QString &text);
Q_SIGNALS:
    void textChanged(const QString &text);

private:
    QString m_text;
};

// Keeps field and controller showing the same text, both ways.
void bindField(QLineEdit *field, TextController *controller);

} // namespace toolkit
