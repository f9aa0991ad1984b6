#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

namespace toolkit {

// Whole picture in the box, proportions kept: its own size when it fits, otherwise the largest
// size that fits; never enlarged.
QSize fitPicture(QSize picture, QSize box);

// Draws one picture file whole and centred in its rectangle, by fitPicture, one picture pixel
// per unit. It paints nothing else, so whatever lies beneath shows around the picture, and
// alone while the file loads or when it cannot be read or decoded. Decoding happens off the UI
// thread, at the size that will be drawn where the format allows it.
class PictureView : public QWidget
{
    Q_OBJECT
public:
    explicit PictureView(QWidget *parent = nullptr);

    // Shows another file; the same path again keeps what is loaded. An earlier decode that
    // finishes later is dropped.
    void setPath(const QString &path);
    QString path() const { return m_path; }

    // True from setPath until the file is decoded or found unreadable.
    bool isLoading() const { return m_loading; }
    // What was decoded (upright), at the resolution it will be drawn with; null when nothing.
    const QImage &image() const { return m_image; }

Q_SIGNALS:
    // A decode of the current path ended; ok is false when the file could not be shown.
    void loadFinished(bool ok);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void startDecode();
    QRect pictureRect() const;

    QString m_path;
    QImage m_image;
    QSize m_pictureSize;
    // The box of the latest decode started for this path.
    QSize m_decodedFor;
    quint64 m_generation = 0;
    bool m_loading = false;
};

} // namespace toolkit
