#include "image_picker.h"

#include "runtime/errors.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace toolkit {

namespace {

// One filter with every format the image readers decode, then everything.
QStringList pictureNameFilters()
{
    QStringList patterns;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
    return { QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' '))),
             QStringLiteral("Tous les fichiers (*)") };
}

QString startFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QDir(pictures).exists() ? pictures : QDir::homePath();
}

} // namespace

void FileDialogImagePicker::warmUp()
{
    // What opening the dialog first does on this thread that asks the system loader, which a
    // library's load holds, done here first, before any load: it reads Qt's settings, whose
    // folders a relocatable Qt (the Windows build's) finds by asking the loader where its own
    // library is, once; it lists the formats the image readers decode, which asks every image
    // plugin and so loads each; and it matches its filters with a regular expression, whose
    // first match on a thread registers the thread's matching state for its end with the loader.
    const QSettings qtSettings(QSettings::UserScope, QStringLiteral("QtProject"));
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("\\(([^)]*)\\)"))
                                              .match(pictureNameFilters().constFirst());
    Q_UNUSED(match);
}

QCoro::Task<std::optional<QString>> FileDialogImagePicker::pickImage(ImagePickerRequest request)
{
    if (request.source == ImageSource::camera)
        throw runtime::Error(QStringLiteral("No camera is available to take a picture"));
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        throw runtime::Error(
            QStringLiteral("No file chooser can be shown without a widget application"));

    auto *dialog = new QFileDialog(QApplication::activeWindow(),
                                   QStringLiteral("Choisir une photo"), startFolder());
    dialog->setObjectName(QStringLiteral("imagePickerDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(pictureNameFilters());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    if (!dialog->isVisible()) {
        delete dialog;
        throw runtime::Error(QStringLiteral("The file chooser could not be shown"));
    }

    // If the window under the dialog goes first it takes the dialog along, and this never
    // resumes: nobody is left to take the answer.
    const std::optional<int> result = co_await qCoro(dialog, &QFileDialog::finished);
    std::optional<QString> path;
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        path = dialog->selectedFiles().constFirst();
    dialog->deleteLater();
    co_return path;
}

} // namespace toolkit
