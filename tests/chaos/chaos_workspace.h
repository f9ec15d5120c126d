#pragma once
// The files a chaos run's jobs use (firmware, golden image, configuration file, preload folder)
// and what a device must hold after a job that passed: the image bytes, and for the k-th serial
// issued from the configuration file, the serial and the parameter page the job encodes.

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
    QString cfg_path;
    QString preload_dir;

    std::vector<std::uint8_t> normal_image;
    std::vector<std::uint8_t> golden_image;
    // Flash content of a chip that comes back for rework: an older firmware it boots.
    std::vector<std::uint8_t> rework_flash;
    // The preload folder's files: path relative to the folder, content.
    std::map<QString, QByteArray> preload_files;

    // The configuration file as first written, split into lines with their line ends.
    const std::vector<QByteArray>& cfg_lines() const { return cfg_lines_; }
    // Index of the SERIAL line in cfg_lines().
    std::size_t serial_line() const { return serial_line_; }

    struct Issue {
        std::string serial;             // what the job reports and the page holds
        QByteArray serial_line;         // the file's SERIAL line after the k-th increment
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
    std::vector<Issue> issues_; // [0] the original file, no page
    std::uint32_t fw_major_ = 0, fw_minor_ = 0, fw_third_ = 0;
};

// The lines of a file, each with its own line end; a last line without one is kept as it is.
std::vector<QByteArray> split_lines(const QByteArray& text);

} // namespace chaos
