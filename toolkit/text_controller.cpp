/*
 * Passes text between a line edit and a stored string through signals, each side ignoring text it
 * already holds.
 */
#include "text_controller.h"

#include <QLineEdit>

namespace toolkit {

void TextController::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged(m_text);
}

void bindField(QLineEdit *field, TextController *controller)
{
    // Set before connecting, so the controller's text replaces whatever the field held.
    field->setText(controller->text());
    QObject::connect(field, &QLineEdit::textChanged, controller, &TextController::setText);
    QObject::connect(controller, &TextController::textChanged, field, [field](const QString &text) {
        if (field->text() != text)
            field->setText(text);
    });
}

} // namespace toolkit
