#pragma once
// The status tree's view: a QTreeView with its own type, so that style sheets and tests can
// address it.

#include <QTreeView>

class MpTreeView : public QTreeView {
    Q_OBJECT
public:
    using QTreeView::QTreeView;
};
