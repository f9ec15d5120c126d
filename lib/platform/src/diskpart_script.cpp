#include "platform/diskpart_script.h"

#include <algorithm>

namespace platform {
namespace {

std::string without_any_of(const std::string& value, const std::string& unwanted) {
    std::string out;
    out.reserve(value.size());
    std::copy_if(value.begin(), value.end(), std::back_inserter(out),
                 [&](char c) { return unwanted.find(c) == std::string::npos; });
    return out;
}

} // namespace

std::string without_line_breaks(const std::string& value) {
    return without_any_of(value, "\r\n");
}

std::string label_for_command_line(const std::string& label) {
    return without_any_of(label, "\r\n&|<>^");
}

std::vector<std::string> diskpart_script(const FormatRequest& request) {
    return {
        "rescan\n",
        "select disk " + std::to_string(request.disk_number) + "\n",
        "online disk\n",
        "attributes disk clear readonly\n",
        "clean\n",
        "convert " + without_line_breaks(request.partition_type) + "\n",
        "create partition primary\n",
        "list volume\n",
        "format quick fs=" + without_line_breaks(request.file_system) + "\n",
        "assign\n",
    };
}

DiskpartRuns diskpart_runs(const FormatRequest& request) {
    constexpr std::size_t kPrepareLines = 6;
    constexpr std::size_t kSelectDiskLine = 1;
    const std::vector<std::string> lines = diskpart_script(request);
    DiskpartRuns runs;
    for (std::size_t i = 0; i < lines.size(); ++i)
        (i < kPrepareLines ? runs.prepare : runs.finish) += lines[i];
    runs.finish.insert(0, lines[kSelectDiskLine]);
    return runs;
}

std::string label_command(const std::string& drive_letter, const std::string& label) {
    return "label " + drive_letter + " " + label_for_command_line(label) + "\n";
}

} // namespace platform
