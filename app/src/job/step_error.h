#pragma once
// The error a failing part of a multi-step routine raises with its formatted message; the
// routine catches it at its own end, logs the message and returns its result code.

#include <QString>

#include <stdexcept>
#include <string>

class StepError : public std::runtime_error {
public:
    explicit StepError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit StepError(const char* message) : std::runtime_error(message) {}
};
