/*
 * Queries every selected device at once, each on its own qQuiry_device thread whose FLASH_INF
 * signal fills that device's slot, and runs a local event loop until every thread has finished.
 */
#include "device_query.h"

#include "qquiry_device.h"

#include <QEventLoop>

#include <memory>

std::vector<FLASH_INF> query_devices(const Dlist::DLIST_SEL& devices) {
    std::vector<FLASH_INF> results(devices.size());
    std::vector<std::unique_ptr<qQuiry_device>> workers;
    QEventLoop loop;
    std::size_t finished = 0;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        auto worker = std::make_unique<qQuiry_device>();
        worker->set_device(devices[i]);
        QObject::connect(worker.get(), &qQuiry_device::Send_FlashInfo, &loop,
                         [&results, i](QModelIndex, const FLASH_INF& info) { results[i] = info; });
        // The result is queued before the thread's end, so it has arrived by then.
        QObject::connect(worker.get(), &QThread::finished, &loop, [&] {
            if (++finished == devices.size())
                loop.quit();
        });
        workers.push_back(std::move(worker));
    }
    for (auto& worker : workers)
        worker->start();
    // With no devices nothing would ever quit the loop, so it is entered only when a thread was
    // started.
    if (!workers.empty())
        loop.exec();
    for (auto& worker : workers)
        worker->wait();
    return results;
}
