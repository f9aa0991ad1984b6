#pragma once

#include <QApplication>

namespace toolkit {

// QApplication that routes exceptions escaping an event handler to the report of unhandled
// errors instead of letting them unwind through Qt's event loop.
class Application : public QApplication
{
public:
    Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace toolkit
