#include "picture_view.h"

#include "runtime/errors.h"
#include "runtime/regular_file.h"
#include "runtime/worker.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent>

#include <optional>

namespace toolkit {

namespace {

struct Decoded
{
    QImage image;
    QSize pictureSize;
};

// Runs on a worker thread. Only the header is read before choosing the decode size, so a
// large photo costs the memory of what is drawn where the format can decode reduced.
Decoded decodePicture(const QString &path, QSize box, qreal devicePixelRatio)
{
    std::optional<runtime::RegularFile> file;
    try {
        file.emplace(path);
    } catch (const runtime::Error &) {
        return {}; // not a picture to show: the box stays as it is
    }
    // The suffix helps formats that cannot be told from their first bytes.
    QImageReader reader(&file->device(), QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoTransform(true);
    QSize upright;
    const QSize stored = reader.size();
    if (!stored.isEmpty()) {
        // The stored size comes before the orientation tag is applied, and so does the
        // scaled size the reader takes.
        const bool quarterTurn = reader.transformation() & QImageIOHandler::TransformationRotate90;
        upright = quarterTurn ? stored.transposed() : stored;
        const QSize pixels = (QSizeF(fitPicture(upright, box)) * devicePixelRatio).toSize();
        if (!pixels.isEmpty() && pixels.width() <= upright.width()
            && pixels.height() <= upright.height() && pixels != upright)
            reader.setScaledSize(quarterTurn ? pixels.transposed() : pixels);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (upright.isEmpty())
        upright = image.size();
    return { std::move(image), upright };
}

} // namespace

QSize fitPicture(QSize picture, QSize box)
{
    if (picture.isEmpty() || box.isEmpty())
        return { 0, 0 };
    if (picture.width() <= box.width() && picture.height() <= box.height())
        return picture;
    return picture.scaled(box, Qt::KeepAspectRatio).expandedTo({ 1, 1 });
}

PictureView::PictureView(QWidget *parent)
    : QWidget(parent)
{ }

void PictureView::setPath(const QString &path)
{
    if (path == m_path)
        return;
    m_path = path;
    m_image = QImage();
    m_pictureSize = QSize();
    m_decodedFor = QSize();
    ++m_generation;
    m_loading = !m_path.isEmpty();
    if (m_loading)
        startDecode();
    update();
}

void PictureView::startDecode()
{
    // Without room yet, there is no size to decode at: the first resize starts it.
    if (size().isEmpty())
        return;
    m_decodedFor = size();
    const quint64 generation = ++m_generation;
    auto *watcher = new QFutureWatcher<Decoded>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_generation)
            return;
        Decoded decoded = watcher->result();
        const bool ok = !decoded.image.isNull();
        // A sharper decode that fails (the file went away) keeps the picture already shown.
        if (ok) {
            m_image = std::move(decoded.image);
            m_pictureSize = decoded.pictureSize;
        }
        m_loading = false;
        update();
        Q_EMIT loadFinished(!m_image.isNull());
    });
    watcher->setFuture(QtConcurrent::run(runtime::fileWorkPool(), decodePicture, m_path, size(),
                                         devicePixelRatioF()));
}

void PictureView::resizeEvent(QResizeEvent *)
{
    if (m_path.isEmpty() || size().isEmpty())
        return;
    const auto grew = [](QSize now, QSize before) {
        return now.width() > before.width() || now.height() > before.height();
    };
    if (m_loading) {
        if (grew(size(), m_decodedFor))
            startDecode();
    } else if (!m_image.isNull() && m_image.width() < m_pictureSize.width()
               && grew(fitPicture(m_pictureSize, size()),
                       fitPicture(m_pictureSize, m_decodedFor))) {
        // The picture was decoded reduced for a smaller box: decode it again, sharper,
        // and keep showing the current one meanwhile.
        startDecode();
    }
}

void PictureView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), m_image);
}

QRect PictureView::pictureRect() const
{
    const QSize drawn = fitPicture(m_pictureSize, size());
    return { QPoint((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn };
}

} // namespace toolkit
