#pragma once

#include <QLayout>

namespace toolkit {

// Two members side by side when their widths add up to no more than the available width,
// stacked at the leading edge otherwise. Each member is measured against the whole available
// width (a widget takes its size hint's width, narrowed to the available width; a nested pair
// takes what its own rule gives). Side by side, members are centred vertically on the taller
// one; stacked, the pair takes the whole available width. The outermost pair stands centred in
// the rectangle it is given, which shows only while it is side by side.
class PairLayout : public QLayout
{
    Q_OBJECT
public:
    explicit PairLayout(QWidget *parent = nullptr);
    ~PairLayout() override;

    // The members in order; each may be a widget or another PairLayout.
    void setMembers(QLayoutItem *first, QLayoutItem *second);
    void setMembers(QWidget *first, QWidget *second);

    // The size this pair takes when availableWidth is what it may use.
    QSize sizeFor(int availableWidth) const;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect &rect) override;

private:
    QSize doLayout(const QRect &rect, bool testOnly) const;
    void deleteMembers();

    QLayoutItem *m_items[2] = { nullptr, nullptr };
};

} // namespace toolkit
