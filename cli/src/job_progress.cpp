/*
 * The slots update one device's Bar; on a terminal they go through changed() and the single-shot
 * timer, otherwise they print a line to the stream at once.
 */
#include "job_progress.h"

#include <algorithm>
#include <ostream>

namespace {

constexpr int kBarWidth = 30;

int percent(qint64 value, qint64 maximum) {
    if (maximum <= 0)
        return 0;
    // Capped at 100, e.g. 150 of 100 gives 100; a maximum of zero or less gives 0 instead of
    // dividing by zero.
    return static_cast<int>(std::min<qint64>(100, value * 100 / maximum));
}

} // namespace

JobProgress::JobProgress(std::ostream& err, bool terminal, const std::vector<QString>& paths)
    : err_(err), terminal_(terminal), order_(paths) {
    // Every path gets a bar at construction, so redraw draws all lines from the first report on.
    for (const QString& path : paths)
        bars_[path];
    redraw_.setSingleShot(true);
    redraw_.setInterval(kRedrawMs);
    connect(&redraw_, &QTimer::timeout, this, [this] {
        if (dirty_)
            redraw();
    });
}

void JobProgress::finish() {
    redraw_.stop();
    if (dirty_)
        redraw();
}

void JobProgress::changed() {
    dirty_ = true;
    // The first report draws at once; the ones within the next interval wait for its end.
    if (redraw_.isActive())
        return;
    redraw();
    redraw_.start();
}

std::string JobProgress::line_of(const QString& path, const Bar& bar) const {
    // A passed device shows a full bar: image headers are counted in the total but not sent.
    const int p = bar.state == QStringLiteral("PASS") ? 100 : percent(bar.value, bar.maximum);
    const int filled = p * kBarWidth / 100;
    return path.toStdString() + " [" + std::string(filled, '#') +
           std::string(kBarWidth - filled, '.') + "] " + std::to_string(p) + "% " +
           bar.state.toStdString();
}

void JobProgress::redraw() {
    // After the first draw the cursor moves up one line per bar; each line is cleared before it is
    // written again.
    if (drawn_)
        err_ << "\x1b[" << order_.size() << "A";
    for (const QString& path : order_)
        err_ << "\r\x1b[2K" << line_of(path, bars_[path]) << '\n';
    err_.flush();
    drawn_ = true;
    dirty_ = false;
}

void JobProgress::on_state(QString path, QString state) {
    Bar& bar = bars_[path];
    bar.state = state;
    if (terminal_)
        changed();
    else
        err_ << line_of(path, bar) << std::endl;
}

void JobProgress::on_progress(QString path, qint64 value, qint64 maximum) {
    Bar& bar = bars_[path];
    bar.value = value;
    bar.maximum = maximum;
    if (terminal_) {
        changed();
        return;
    }
    // Quarters run from 0 to 4 and lastQuarter starts at -1, so the first report always prints and
    // later ones print only when the quarter changes.
    const int quarter = percent(value, maximum) / 25;
    if (quarter != bar.lastQuarter) {
        bar.lastQuarter = quarter;
        err_ << line_of(path, bar) << std::endl;
    }
}
