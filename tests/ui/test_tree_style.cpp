// The status cells' look: colours by status text or column, and the progress bar's text.

// The fixture first: it includes sim/bus.h before Qt's keyword macros.
#include "ui_fixture.h"

#include "treestyledelegate.h"

#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

TEST(TreeStyle, StatusTextsAndColumnsChooseTheirColours) {
    struct Case {
        const char* text;
        int column;
        const char* background; // null: default look
    };
    const Case cases[] = {
        {"PASS", 2, "#06b025"},    {"PASS", 15, "#06b025"},    {"pass", 2, nullptr},
        {"FAIL", 2, "#ff0000"},    {"UPDATING", 2, "#ffee00"}, {"WAITING", 2, "#d3d3d3"},
        {"SUPER", 8, "#66cdaa"},   {"HIGH", 8, "#ff7f50"},     {"Rom", 7, "#ff0000"},
        {"1.30.12", 3, "#d3d3d3"}, {"Flash", 7, nullptr},      {"PCIE(*)", 6, "#ffff00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CellStyle* style = cell_style(c.text, c.column);
        if (!c.background) {
            EXPECT_EQ(style, nullptr);
            continue;
        }
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(style->background.name(), c.background);
    }
}

TEST(TreeStyle, ProgressTextIsAPercentOfTheMaximum) {
    EXPECT_EQ(progress_text(50, 0), "50%");
    EXPECT_EQ(progress_text(50, 200), "25%");
    EXPECT_EQ(progress_text(0, 0), "0%");
    // Byte counts of large images do not overflow.
    EXPECT_EQ(progress_text(3'000'000'000LL, 4'000'000'000LL), "75%");
}

} // namespace

namespace {

// The widths a column is fitted to: the delegate measures texts from its laid-out cache, and
// must come out as the style's own measure does (plus its 8 pixels), to the pixel or one over.
TEST(TreeStyle, TextCellsAreAsWideAsTheStyleMeasuresThem) {
    ui_test::qt_app();
    QStandardItemModel model(1, 4);
    QTreeView view;
    view.setModel(&model);
    auto* delegate = new TreeStyleDelegate(&view);
    view.setItemDelegate(delegate);
    const QStringList texts = {QStringLiteral("1.30.12"),
                               QStringLiteral("2024.01.31"),
                               QStringLiteral("KVL4410B Dual Enclosure"),
                               QStringLiteral("n/a"),
                               QStringLiteral("WWWWWWWWWWWW"),
                               QString()};
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.widget = &view;
    for (const QString& text : texts) {
        model.setData(model.index(0, 3), text);
        const QModelIndex cell = model.index(0, 3);
        const int styles = QStyledItemDelegate().sizeHint(option, cell).width() + 8;
        const int ours = delegate->sizeHint(option, cell).width();
        EXPECT_GE(ours, styles) << text.toStdString();
        EXPECT_LE(ours, styles + 1) << text.toStdString();
        EXPECT_EQ(delegate->sizeHint(option, cell).height(), 24);
    }
}

} // namespace
