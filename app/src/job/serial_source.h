#pragma once
// SerialSource: where the PG step's serial number comes from, and the page built with it.
// FileSerialSource is the configuration file's own counter (incremented in the file when the
// job asks for it); PoolSerialSource takes the serial from a line's pool and moves the file's
// counter past it (raise_cfg_serial), so that the file never issues it again. The PG step calls
// one of them (under its lock unless the source orders its takers itself) and writes the page it
// gives.

#include "disklist.h"

#include <QString>

#include <cstdint>
#include <string>

class JobLine;
class PG;

// The page request: the configuration file, the buffer (its size in bytes) and the version
// a.b.c of the firmware that will run the page.
struct PageRequest {
    std::string cfg;
    std::uint8_t* page = nullptr;
    std::uint32_t* size = nullptr;
    const std::uint32_t* version = nullptr; // three numbers
};

class SerialSource {
public:
    virtual ~SerialSource() = default;
    // Encodes the page with this source's serial for `device` (pg.Get_Serial_Str() then gives
    // it). 0, or the failing operation's code with the step's failure text in *failure and,
    // when an error below gave one, its own text in *cause.
    virtual std::int32_t encode_page(PG& pg, const PageRequest& request,
                                     const Dlist::DEVICE_INF& device, QString* failure,
                                     QString* cause) = 0;
    // Whether the PG step must call encode_page one worker at a time, under its lock.
    virtual bool takes_turns() const { return true; }
};

class FileSerialSource : public SerialSource {
public:
    explicit FileSerialSource(bool increment) : increment_(increment) {}
    std::int32_t encode_page(PG& pg, const PageRequest& request, const Dlist::DEVICE_INF& device,
                             QString* failure, QString* cause) override;
    // The counter's takers must arrive together to share one write of the file; the counter
    // orders them itself.
    bool takes_turns() const override { return !increment_; }

private:
    bool increment_;
};

class PoolSerialSource : public SerialSource {
public:
    explicit PoolSerialSource(JobLine& line) : line_(line) {}
    // The serial is committed by the pool before the page is built.
    std::int32_t encode_page(PG& pg, const PageRequest& request, const Dlist::DEVICE_INF& device,
                             QString* failure, QString* cause) override;

private:
    JobLine& line_;
};
