// bench_window_load [DEVICES]: the operator window under a station's load. Run in a demo
// workspace (bench/window_load.sh makes one) on the offscreen platform: opens the real window on
// DEVICES (default 64) virtual KVL4410B-CG bridges with line timing, presses F5 and then F6 (the
// workspace's job), and prints how late a 5 ms timer on the GUI thread fired during each (p50,
// p99, max), how many tree cells changed per second during the job, and the process's peak
// memory.

#include "event_loop_probe.h"

#include "backend.h"
#include "enum_device.h"
#include "logfile.h"
#include "mainwindow.h"
#include "qfwupdate.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

namespace {

qint64 thread_cpu_ns() {
    std::timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The application object, timing every event the GUI thread's loop delivers, so that a stall
// can be traced to the object that took the time: the slowest is printed with its phase, and
// every event over kSlowMs goes to standard error with its time into the phase.
class TimedApplication : public QApplication {
public:
    static constexpr qint64 kSlowMs = 15;

    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++depth_;
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuBefore = thread_cpu_ns();
        const int type = event->type();
        // Before delivery: a deferred delete ends the receiver.
        const char* className = receiver->metaObject()->className();
        const bool result = QApplication::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        const qint64 cpuNs = thread_cpu_ns() - cpuBefore;
        --depth_;
        if (!phase_.isValid())
            return result;
        const QString name = QString::fromLatin1(className);
        if (ns > slowest_.ns)
            slowest_ = Slowest{ns, type, name};
        if (ns > kSlowMs * 1000000)
            std::fprintf(stderr, "  %7.3f s: %.1f ms (%.1f ms on the CPU), event type %d to a %s\n",
                         static_cast<double>(phase_.nsecsElapsed() - ns) / 1e9,
                         static_cast<double>(ns) / 1e6, static_cast<double>(cpuNs) / 1e6, type,
                         qPrintable(name));
        return result;
    }

    // Starts a phase; the slowest event so far is forgotten.
    void start_phase(const char* name) {
        std::fprintf(stderr, "%s:\n", name);
        phase_.start();
        slowest_ = Slowest{};
    }
    QString slowest() const {
        return QStringLiteral("slowest event %1 ms (type %2 to a %3)")
            .arg(static_cast<double>(slowest_.ns) / 1e6, 0, 'f', 1)
            .arg(slowest_.type)
            .arg(slowest_.receiver);
    }

private:
    struct Slowest {
        qint64 ns = 0;
        int type = 0;
        QString receiver;
    };
    int depth_ = 0; // the GUI thread's only
    QElapsedTimer phase_;
    Slowest slowest_;
};

// Runs the event loop until `done` holds; false when `timeoutMs` passed first.
bool wait_until(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(20);
    loop.exec();
    return done();
}

void print_phase(const char* name, const EventLoopProbe& probe, double seconds,
                 TimedApplication& app) {
    const EventLoopProbe::Figures f = probe.figures();
    std::printf("%-22s %8.1f %8zu %10.2f %10.2f %10.2f   %s\n", name, seconds, f.samples, f.p50_ms,
                f.p99_ms, f.max_ms, qPrintable(app.slowest()));

    std::fflush(stdout);
}

double peak_megabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

} // namespace

int main(int argc, char* argv[]) {
    TimedApplication app(argc, argv);
    const int devices = argc > 1 ? std::atoi(argv[1]) : 64;
    if (devices < 1 || devices > sim::kMaxSimulatedDevices) {
        std::fprintf(stderr, "usage: bench_window_load [DEVICES 1..%d]\n",
                     sim::kMaxSimulatedDevices);
        return 2;
    }
    QTemporaryDir state;
    BackendOptions options;
    options.simulate.enabled = true;
    options.simulate.models.assign(static_cast<std::size_t>(devices), std::string("KVL4410B-CG"));
    options.simulate.state_dir = state.filePath(QStringLiteral("sim")).toStdString();
    options.simulate.timing = sim::TimingProfileName::Line;
    logfile::start(QStringLiteral("kvlmptool"));
    std::string error;
    const std::unique_ptr<Backend> backend = start_backend(options, &error);
    if (!backend) {
        std::fprintf(stderr, "bench_window_load: %s\n", error.c_str());
        return 2;
    }

    QElapsedTimer clock;
    clock.start();
    MainWindow window(QStringLiteral("kvlmptool"));
    window.resize(1960, 1100);
    window.show();
    const double constructed = static_cast<double>(clock.elapsed()) / 1000.0;
    EventLoopProbe probe;
    app.start_phase("start-up search");

    const auto idle = [&] { return !window.Button_isLocked(); };
    if (!wait_until(idle, 120000)) {
        std::fprintf(stderr, "bench_window_load: the first device search did not end\n");
        return 1;
    }
    const int found = static_cast<int>(window.current_device_list()->size());
    if (found != devices) {
        std::fprintf(stderr, "bench_window_load: %d of %d devices found\n", found, devices);
        return 1;
    }
    std::printf("operator window, %d virtual bridges, line timing; window built in %.2f s\n",
                devices, constructed);
    std::printf("%-22s %8s %8s %10s %10s %10s\n", "phase", "time (s)", "ticks", "p50 (ms)",
                "p99 (ms)", "max (ms)");
    print_phase("start-up search", probe, static_cast<double>(clock.elapsed()) / 1000.0, app);

    // F5: the search and the information queries that follow it.
    probe.restart();
    clock.restart();
    app.start_phase("F5 device search");
    // Pressed from the loop, as a key press is: what the press itself costs is measured too.
    bool searchStarted = false;
    QObject::connect(window.enum_controller(), &ENUM_DEVICE::send_search_prepare, &window,
                     [&searchStarted] { searchStarted = true; });
    QTimer::singleShot(0, &window, [&window] { window.form()->device_search_toolButton->click(); });
    if (!wait_until([&] { return searchStarted && idle(); }, 120000)) {
        std::fprintf(stderr, "bench_window_load: the device search did not end\n");
        return 1;
    }
    print_phase("F5 device search", probe, static_cast<double>(clock.elapsed()) / 1000.0, app);

    // F6: the workspace's job, counting the tree's cell changes while it runs.
    qint64 cellChanges = 0;
    QObject::connect(window.status_model(), &QStandardItemModel::dataChanged,
                     [&cellChanges](const QModelIndex& from, const QModelIndex& to) {
                         cellChanges += static_cast<qint64>(to.row() - from.row() + 1) *
                                        (to.column() - from.column() + 1);
                     });
    bool finished = false;
    QObject::connect(window.update_controller(), &QFwUpdate::send_qfwupdate_finished, &window,
                     [&finished] { finished = true; });
    int passed = 0;
    QObject::connect(window.update_controller(), &QFwUpdate::Update_status, &window,
                     [&passed](bool pass) { passed += pass ? 1 : 0; });
    probe.restart();
    clock.restart();
    app.start_phase("F6 job");
    QTimer::singleShot(0, &window, [&window] { window.form()->actionUpdate->trigger(); });
    if (!wait_until([&] { return finished; }, 900000)) {
        std::fprintf(stderr, "bench_window_load: the job did not end\n");
        return 1;
    }
    const double jobSeconds = static_cast<double>(clock.elapsed()) / 1000.0;
    print_phase("F6 job", probe, jobSeconds, app);
    if (passed != devices) {
        std::fprintf(stderr, "bench_window_load: %d of %d devices passed\n", passed, devices);
        return 1;
    }
    std::printf("tree cell changes during the job: %.0f/s; peak memory %.1f MB\n",
                static_cast<double>(cellChanges) / jobSeconds, peak_megabytes());
    // The search the job's last restarts start, before the window goes.
    wait_until(idle, 120000);
    return 0;
}
