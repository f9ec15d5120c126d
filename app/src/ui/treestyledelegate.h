#pragma once
// TreeStyleDelegate paints the status tree's cells: a progress bar in the progress column, and
// the colours of a status text ("PASS" green, "FAIL" red, ...) or of a column. Cell data: display
// text; column 1 also carries the progress value (Qt::UserRole) and maximum (Qt::UserRole + 1,
// 0 or absent meaning 100).

#include <QColor>
#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

struct CellStyle {
    QColor background;
    QColor text;
    int column = -1; // where the text belongs; informative only
};

// The style of a cell's text, else of its column; null when the cell keeps the default look.
// Text look-up is case-sensitive ("pass" is not "PASS").
const CellStyle* cell_style(const QString& text, int column);

// The text of a progress bar: value * 100 / maximum, a maximum of 0 meaning 100.
QString progress_text(qint64 value, qint64 maximum);

class TreeStyleDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kProgressColumn = 1;
    static constexpr int kStatusColumn = 2;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // A station shows a few hundred distinct texts; a run that makes more starts the cache anew.
    static constexpr int kCachedTexts = 4096;

    void draw_text(QPainter* painter, const QRect& area, Qt::Alignment alignment,
                   const QString& text, const QFont& font) const;
    // `text` laid out in `font`, from the cache.
    const QStaticText& laid_out(const QString& text, const QFont& font) const;

    // Painting runs on the GUI thread only.
    mutable QHash<QString, QStaticText> texts_;
    mutable QFont textFont_;
};
