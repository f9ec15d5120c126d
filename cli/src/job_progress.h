#pragma once
// One progress bar per device of a job on standard error: redrawn in place on a terminal,
// otherwise a plain line whenever a device changes state or passes a quarter of its work.

#include <QObject>
#include <QString>

#include <iosfwd>
#include <map>
#include <vector>

class JobProgress : public QObject {
    Q_OBJECT
public:
    // `paths` fixes the order of the bars.
    JobProgress(std::ostream& err, bool terminal, const std::vector<QString>& paths);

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
    std::string line_of(const QString& path, const Bar& bar) const;

    std::ostream& err_;
    const bool terminal_;
    std::vector<QString> order_;
    std::map<QString, Bar> bars_;
    bool drawn_ = false;
};
