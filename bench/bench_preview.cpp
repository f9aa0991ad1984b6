// Time to preview and peak memory for a large camera photo: the picture view's decode at the
// drawn size against a full decode of the same file.
//
// Time: median of several runs in this process, from setPath to the decoded picture being ready
// (loadFinished) for the view, and of QImageReader::read() for the full decode.
// Memory: each variant runs once in a fresh child process (this program again, with --child),
// which reads its own peak resident size (VmHWM, /proc/self/status) before and after the
// decode; the difference is the peak the decode added, transient buffers included.

#include "support/peak_in_child.h"
#include "toolkit/picture_view.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

constexpr QSize kPhoto(6000, 4000);
constexpr QSize kSquare(200, 200);
constexpr int kRuns = 7;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// A gradient with noise, so that the encoder cannot make it trivially small.
bool writePhoto(const QString &path)
{
    QImage image(kPhoto, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, kPhoto.width(), kPhoto.height());
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(0.5, QColor(220, 180, 60));
    gradient.setColorAt(1, QColor(40, 140, 70));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QRandomGenerator random(42);
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random.bounded(24)) - 12;
            const QRgb p = row[x];
            row[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                          std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    return writer.write(image);
}

// Decodes through a picture view of the square's size; returns the decoded picture.
QImage previewDecode(const QString &path)
{
    toolkit::PictureView view;
    view.resize(kSquare);
    QEventLoop loop;
    QObject::connect(&view, &toolkit::PictureView::loadFinished, &loop, &QEventLoop::quit);
    view.setPath(path);
    loop.exec();
    return view.image();
}

QImage fullDecode(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return reader.read();
}

double medianMs(const std::function<void()> &run)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The child: one decode, then "<peak before KiB> <peak after KiB> <image bytes> <w>x<h>".
int child(const QString &variant, const QString &path)
{
    return proc::measurePeak([&] {
        const QImage image =
            variant == QLatin1String("preview") ? previewDecode(path) : fullDecode(path);
        if (image.isNull())
            return QStringList();
        return QStringList { QString::number(image.sizeInBytes()),
                             QStringLiteral("%1x%2").arg(image.width()).arg(image.height()) };
    });
}

struct Peak
{
    qint64 addedKiB = -1;
    qint64 imageBytes = 0;
    QString size;
};

Peak measureInChild(const QString &variant, const QString &path)
{
    const proc::ChildPeak peak = proc::peakInChild({ QStringLiteral("--child"), variant, path });
    if (peak.said.size() != 2)
        return {};
    return { peak.addedKiB, peak.said[0].toLongLong(), peak.said[1] };
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--child"))
        return child(args[2], args[3]);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    if (!dir.isValid() || !writePhoto(path)) {
        out() << "cannot write the test photo" << Qt::endl;
        return 1;
    }
    out() << "photo: " << kPhoto.width() << 'x' << kPhoto.height() << " JPEG, quality 90, "
          << QFile(path).size() / 1024 << " KiB; square " << kSquare.width() << 'x'
          << kSquare.height() << ", device pixel ratio " << qApp->devicePixelRatio() << Qt::endl;

    // Warm up: plugins load on first use.
    previewDecode(path);
    fullDecode(path);
    const double previewMs = medianMs([&] { previewDecode(path); });
    const double fullMs = medianMs([&] { fullDecode(path); });

    const Peak preview = measureInChild(QStringLiteral("preview"), path);
    const Peak full = measureInChild(QStringLiteral("full"), path);
    if (preview.addedKiB < 0 || full.addedKiB < 0) {
        out() << "a child measurement failed" << Qt::endl;
        return 1;
    }

    const auto row = [](const char *name, double ms, const Peak &peak) {
        out() << qSetFieldWidth(14) << Qt::left << name << qSetFieldWidth(10) << Qt::right
              << QString::number(ms, 'f', 1) << qSetFieldWidth(12) << peak.addedKiB
              << qSetFieldWidth(12) << peak.imageBytes / 1024 << qSetFieldWidth(12) << peak.size
              << qSetFieldWidth(0) << Qt::endl;
    };
    out() << qSetFieldWidth(14) << Qt::left << "variant" << qSetFieldWidth(10) << Qt::right << "ms"
          << qSetFieldWidth(12) << "peak+ KiB" << qSetFieldWidth(12) << "image KiB"
          << qSetFieldWidth(12) << "decoded" << qSetFieldWidth(0) << Qt::endl;
    row("preview", previewMs, preview);
    row("full decode", fullMs, full);
    out() << "full / preview: time x" << QString::number(fullMs / previewMs, 'f', 1)
          << ", peak memory x"
          << QString::number(double(full.addedKiB) / std::max<qint64>(preview.addedKiB, 1), 'f', 1)
          << " (median of " << kRuns << " runs; peak from VmHWM in fresh child processes)"
          << Qt::endl;
    return 0;
}
