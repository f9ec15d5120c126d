#include "serial_source.h"

#include "job_line.h"

#include "cfg_edit.h"

#include "lib_log.h"
#include "pg.h"

#include <exception>

namespace {

std::int32_t encode(PG& pg, const PageRequest& r, const std::string* serial, QString* failure) {
    const std::int32_t code =
        serial ? pg.PGParam_Encode_Buf_Serial(r.cfg, *serial, r.page, r.size, &r.version[0],
                                              &r.version[1], &r.version[2])
               : pg.PGParam_Encode_Buf(r.cfg, r.page, r.size, &r.version[0], &r.version[1],
                                       &r.version[2]);
    if (code != 0)
        *failure = QString::asprintf("[ERROR]Read pg failed. %d", code);
    return code;
}

} // namespace

std::int32_t FileSerialSource::encode_page(PG& pg, const PageRequest& r, const Dlist::DEVICE_INF&,
                                           QString* failure, QString* cause) {
    if (!increment_)
        return encode(pg, r, nullptr, failure);
    // The serial is taken together with those of the workers asking at the same time, and the
    // page is encoded with it only once the file holding the advanced counter is on disk.
    std::int32_t code = 0;
    try {
        code = pg.write_inc_serial_encode_buf(r.cfg, 1, r.page, r.size, &r.version[0],
                                              &r.version[1], &r.version[2]);
    } catch (const std::exception& e) {
        LIB_LOG(LOG_CRITICAL, "%s", e.what());
        *cause = QString::fromUtf8(e.what());
        code = -1;
    }
    if (code != 0)
        *failure = pg.increment_failed()
                       ? QString::asprintf("[ERROR]Write configure inc serial failed. %d", code)
                       : QString::asprintf("[ERROR]Read pg failed. %d", code);
    return code;
}

std::int32_t PoolSerialSource::encode_page(PG& pg, const PageRequest& request,
                                           const Dlist::DEVICE_INF& device, QString* failure,
                                           QString*) {
    PoolTake take;
    QString why;
    if (!line_.take(pool_device(device), &take, &why)) {
        *failure = QStringLiteral("[ERROR]Take serial from pool failed. ") + why;
        return -1;
    }
    const std::string serial = take.serial.toStdString();
    // The file's own counter must never issue this serial again once the station leaves the
    // pool; the pool keeps it void should the file not follow.
    if (raise_cfg_serial(request.cfg, serial) != 0) {
        *failure = QStringLiteral("[ERROR]Write configure inc serial failed. -1");
        return -1;
    }
    return encode(pg, request, &serial, failure);
}
