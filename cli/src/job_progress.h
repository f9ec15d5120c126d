#pragma once
// One progress bar per device of a job on standard error: redrawn in place on a terminal,
// otherwise a plain line whenever a device changes state or passes a quarter of its work.
// A terminal redraw writes every bar; the reports of a station's devices (one per chunk per
// device) are drawn together, at most every kRedrawMs, and finish() draws the last of them.

#include <QObject>
#include <QString>
#include <QTimer>

#include <iosfwd>
#include <map>
#include <vector>

class JobProgress : public QObject {
    Q_OBJECT
public:
    static constexpr int kRedrawMs = 100;

    // `paths` fixes the order of the bars.
    JobProgress(std::ostream& err, bool terminal, const std::vector<QString>& paths);

    // The job has ended: what was reported since the last redraw is drawn now.
    void finish();

public slots:
    void on_state(QString path, QString state);
    void on_progress(QString path, qint64 value, qint64 maximum);

private:
    struct Bar {
        QString state;
        qint64 value = 0;
        qint64 maximum = 0;
        int lastQuarter = -1;
    };
    void redraw();
    // A bar changed on a terminal: redraws now or at the end of the running interval.
    void changed();
    std::string line_of(const QString& path, const Bar& bar) const;

    std::ostream& err_;
    const bool terminal_;
    std::vector<QString> order_;
    std::map<QString, Bar> bars_;
    bool drawn_ = false;
    bool dirty_ = false; // reported since the last redraw
    QTimer redraw_;
};
