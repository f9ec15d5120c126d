#pragma once
// The error a failing part of a step raises with its formatted message and the step's result
// code; QFwUpdateThread::run_step catches it at the step's end, logs the message, keeps it as
// the device's cause and returns the code.

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>

class StepError : public std::runtime_error {
public:
    explicit StepError(const QString& message, std::int32_t code = -1)
        : std::runtime_error(message.toStdString()), code_(code) {}
    explicit StepError(const char* message, std::int32_t code = -1)
        : std::runtime_error(message), code_(code) {}

    // What the step returns; never 0.
    std::int32_t code() const { return code_ != 0 ? code_ : -1; }

private:
    std::int32_t code_;
};
