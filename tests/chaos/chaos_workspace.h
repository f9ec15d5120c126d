#pragma once
// The files a chaos run's jobs use (firmware, golden image, configuration file, preload folder,
// the station's tool settings file) and what a device must hold after a job that passed: the
// image bytes, and for the k-th serial issued from the configuration file, the serial and the
// parameter page the job encodes.

#include "imagegen/image_builder.h"
#include "tool_settings_record.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace chaos {

class Workspace {
public:
    // Writes the files into `dir` (which must exist).
    explicit Workspace(const QString& dir);

    QString normal_image_path;
    QString golden_image_path;
    // A normal image whose code runs on into the golden image's code: every write of it must be
    // refused before it lands on a golden image a chip keeps.
    QString over_golden_image_path;
    QString cfg_path;
    QString preload_dir;
    // The station's tool settings file; it also holds groups of its own (statistics, UI lock).
    QString ini_path;

    std::vector<std::uint8_t> normal_image;
    std::vector<std::uint8_t> golden_image;
    std::vector<std::uint8_t> over_golden_image;
    // The golden image's code region as it lies in flash.
    std::vector<std::uint8_t> golden_code() const {
        return {golden_image.end() - imagegen::DEFAULT_CODE_LENGTH, golden_image.end()};
    }
    // Flash content of a chip that comes back for rework: an older firmware it boots.
    std::vector<std::uint8_t> rework_flash;
    // The preload folder's files: path relative to the folder, content.
    std::map<QString, QByteArray> preload_files;

    // The configuration file as first written, split into lines with their line ends.
    const std::vector<QByteArray>& cfg_lines() const { return cfg_lines_; }
    // Index of the SERIAL line in cfg_lines().
    std::size_t serial_line() const { return serial_line_; }
    // The keys the configuration parser reads from the file as first written.
    std::size_t cfg_node_count() const { return cfg_node_count_; }

    // Saves `record` into the tool settings file as a front end does before a job, and gives
    // back what the file then holds, read as a front end reads it: the job's settings.
    ToolSettingsRecord save_settings(const ToolSettingsRecord& record);
    // The keys of the settings file's other groups and their values, as first written.
    const std::map<QString, QString>& other_settings() const { return other_settings_; }

    struct Issue {
        std::string serial;             // what the job reports and the page holds
        QByteArray serial_line;         // the file's SERIAL line after the k-th increment
        std::string serial_value;       // SERIAL as the parser reads it then
        std::vector<std::uint8_t> page; // the parameter page encoded then
    };
    // The k-th serial after the file's first counter (k >= 1); empty serial when the library
    // cannot produce it.
    const Issue& issue(int k);
    // The k for which the file's SERIAL line reads `line`, searching 0..max_k; -1 when none.
    int increments_of(const QByteArray& line, int max_k);

private:
    QString expect_cfg_path_;
    std::vector<QByteArray> cfg_lines_;
    std::size_t serial_line_ = 0;
    std::size_t cfg_node_count_ = 0;
    std::map<QString, QString> other_settings_;
    std::vector<Issue> issues_; // [0] the original file, no page
    std::uint32_t fw_major_ = 0, fw_minor_ = 0, fw_third_ = 0;
};

// The lines of a file, each with its own line end; a last line without one is kept as it is.
std::vector<QByteArray> split_lines(const QByteArray& text);

// The SERIAL value of a configuration file as the parser reads it; false when the file does not
// parse or has no SERIAL text.
bool read_serial_value(const QString& cfg_path, std::string* value, std::size_t* node_count);

} // namespace chaos
