#include "treestyledelegate.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QStaticText>
#include <QStyleOptionProgressBar>

#include <cmath>

namespace {

const QHash<QString, CellStyle>& text_styles() {
    static const QHash<QString, CellStyle> styles = {
        {QStringLiteral("PASS"), {QColor("#06B025"), QColor("white"), 2}},
        {QStringLiteral("FAIL"), {QColor("red"), QColor("white"), 2}},
        {QStringLiteral("UPDATING"), {QColor("#FFEE00"), QColor("black"), 2}},
        {QStringLiteral("WAITING"), {QColor("lightgray"), QColor("black"), 2}},
        {QStringLiteral("HIGH"), {QColor("coral"), QColor("black"), 8}},
        {QStringLiteral("SUPER"), {QColor("mediumaquamarine"), QColor("black"), 8}},
        {QStringLiteral("SUPER_PLUS"), {QColor("#0057F0"), QColor("white"), 8}},
        {QStringLiteral("Rom"), {QColor("red"), QColor("white"), 7}},
        {QStringLiteral("Golden"), {QColor("red"), QColor("white"), 7}},
        {QStringLiteral("PCIE(*)"), {QColor("yellow"), QColor("black"), 6}},
        {QStringLiteral("SATA(*)"), {QColor("yellow"), QColor("black"), 6}},
        {QStringLiteral("PCIE_SATA(*)"), {QColor("yellow"), QColor("black"), 6}},
    };
    return styles;
}

const QHash<int, CellStyle>& column_styles() {
    static const QHash<int, CellStyle> styles = {
        {3, {QColor("lightgray"), QColor("black"), 3}},
        {8, {QColor("lightgray"), QColor("black"), 8}},
    };
    return styles;
}

QRect shrunk(const QRect& cell) {
    return cell.adjusted(3, 1, -3, -1);
}

} // namespace

const CellStyle* cell_style(const QString& text, int column) {
    const auto byText = text_styles().constFind(text);
    if (byText != text_styles().constEnd())
        return &byText.value();
    const auto byColumn = column_styles().constFind(column);
    return byColumn != column_styles().constEnd() ? &byColumn.value() : nullptr;
}

QString progress_text(qint64 value, qint64 maximum) {
    if (maximum <= 0)
        maximum = 100;
    return QStringLiteral("%1%").arg(value * 100 / maximum);
}

void TreeStyleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    painter->save();
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QVariant value = index.data(Qt::UserRole);
    if (index.column() == kProgressColumn && value.isValid()) {
        qint64 maximum = index.data(Qt::UserRole + 1).toLongLong();
        if (maximum <= 0)
            maximum = 100;
        // The bar's range is an int; scale big totals (bytes) down to it.
        qint64 current = value.toLongLong();
        qint64 scale = 1;
        while (maximum / scale > std::numeric_limits<int>::max())
            scale *= 1024;
        QStyleOptionProgressBar bar;
        bar.rect = shrunk(option.rect);
        bar.minimum = 0;
        bar.maximum = static_cast<int>(maximum / scale);
        bar.progress = static_cast<int>(std::min(current, maximum) / scale);
        bar.text = progress_text(current, maximum);
        bar.textAlignment = Qt::AlignCenter;
        bar.textVisible = true;
        bar.state = option.state | QStyle::State_Horizontal;
        bar.palette = option.palette;
        bar.palette.setColor(QPalette::Highlight, QColor(6, 176, 37));
        bar.palette.setColor(QPalette::HighlightedText, Qt::white);
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
    } else if (index.data(Qt::DisplayRole).isValid()) {
        // The style draws the cell without its text (background, selection, focus, icon); the
        // text comes from a laid-out cache: laying out a text anew for each cell of each paint
        // was most of a station's repaint.
        const QString text = opt.text;
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        // Most cells are text alone: nothing for the style to draw behind it, and the text's
        // place is the cell less the style's margin. Measuring the text to lay the cell out
        // costs as much as drawing it.
        const bool textAlone = (opt.state & (QStyle::State_Selected | QStyle::State_MouseOver |
                                             QStyle::State_HasFocus)) == 0 &&
                               (opt.features & (QStyleOptionViewItem::HasDecoration |
                                                QStyleOptionViewItem::HasCheckIndicator)) == 0 &&
                               opt.backgroundBrush.style() == Qt::NoBrush;
        QRect textArea;
        if (textAlone) {
            const int margin =
                style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
            textArea = option.rect.adjusted(margin, 0, -margin, 0);
        } else {
            textArea = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, option.widget);
            opt.text.clear();
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, option.widget);
        }
        if (const CellStyle* cellStyle = cell_style(text, index.column())) {
            const QRect area = shrunk(option.rect);
            painter->fillRect(area, cellStyle->background);
            painter->setPen(cellStyle->text);
            draw_text(painter, area, Qt::AlignCenter, text, opt.font);
        } else {
            const bool selected = (opt.state & QStyle::State_Selected) != 0;
            const QPalette::ColorGroup group =
                (opt.state & QStyle::State_Enabled) == 0 ? QPalette::Disabled : QPalette::Normal;
            painter->setPen(
                opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
            draw_text(painter, textArea, opt.displayAlignment, text, opt.font);
        }
    } else {
        QStyledItemDelegate::paint(painter, option, index);
    }
    painter->restore();
}

const QStaticText& TreeStyleDelegate::laid_out(const QString& text, const QFont& font) const {
    // The texts are laid out for one font; another font starts the cache anew.
    if (texts_.size() > kCachedTexts || font != textFont_) {
        texts_.clear();
        textFont_ = font;
    }
    auto cached = texts_.find(text);
    if (cached == texts_.end()) {
        cached = texts_.insert(text, QStaticText(text));
        cached->setTextFormat(Qt::PlainText);
        cached->prepare(QTransform(), font);
    }
    return *cached;
}

void TreeStyleDelegate::draw_text(QPainter* painter, const QRect& area, Qt::Alignment alignment,
                                  const QString& text, const QFont& font) const {
    painter->setFont(font);
    const QStaticText& laidOut = laid_out(text, font);
    // Wider than its cell (a column narrowed by hand): the style's elided text.
    const QSizeF size = laidOut.size();
    if (size.width() > area.width()) {
        painter->drawText(area, static_cast<int>(alignment),
                          painter->fontMetrics().elidedText(text, Qt::ElideRight, area.width()));
        return;
    }
    QPointF at(area.left(), area.top() + (area.height() - size.height()) / 2);
    if (alignment & Qt::AlignHCenter)
        at.setX(area.left() + (area.width() - size.width()) / 2);
    else if (alignment & Qt::AlignRight)
        at.setX(area.right() + 1 - size.width());
    if (alignment & Qt::AlignTop)
        at.setY(area.top());
    else if (alignment & Qt::AlignBottom)
        at.setY(area.bottom() + 1 - size.height());
    painter->drawStaticText(at, laidOut);
}

QSize TreeStyleDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    switch (index.column()) {
    case kProgressColumn:
        return QSize(120, 24);
    case kStatusColumn:
        return QSize(100, 24);
    default:
        break;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // An empty cell costs the style nothing to measure; one with an icon is measured whole.
    if (opt.text.isEmpty() || (opt.features & (QStyleOptionViewItem::HasDecoration |
                                               QStyleOptionViewItem::HasCheckIndicator)) != 0)
        return QSize(QStyledItemDelegate::sizeHint(option, index).width() + 8, 24);
    // Text alone: its laid-out width and the style's margins, as the style would measure it;
    // sizing a column reads every cell of it, and the laid-out texts are kept for painting.
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
    const int textWidth = static_cast<int>(std::ceil(laid_out(opt.text, opt.font).size().width()));
    return QSize(textWidth + 2 * margin + 8, 24);
}
