/*
 * Builds the diskpart script that prepares and formats one disk, splits it into two runs and
 * judges a run's output. diskpart_run_failure cuts the output at each prompt and pairs the answers
 * with the script's commands in order. It then looks in each answer for a line that matches one of
 * the command's known success texts. The first command left unanswered or not done, or else a
 * non-zero exit code, becomes the failure text; an empty string means the run succeeded.
 */
#include "platform/diskpart_script.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

std::string without_any_of(const std::string& value, const std::string& unwanted) {
    std::string out;
    out.reserve(value.size());
    std::copy_if(value.begin(), value.end(), std::back_inserter(out),
                 [&](char c) { return unwanted.find(c) == std::string::npos; });
    return out;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Splits at newlines, strips trailing spaces, carriage returns and leading spaces, and skips lines
// left empty; a final line without a newline still counts.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text + "\n") {
        if (c == '\n') {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            const std::size_t start = line.find_first_not_of(' ');
            if (start != std::string::npos)
                lines.push_back(line.substr(start));
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    return lines;
}

// The texts diskpart answers a command with when it did what the command asked (any one of them
// will do); empty for a command whose answer is only information.
std::vector<std::string> success_texts(const std::string& command) {
    const std::string c = lower(command);
    const auto starts = [&](const char* prefix) { return c.rfind(prefix, 0) == 0; };
    if (c == "rescan")
        return {"DiskPart has finished scanning your configuration."};
    // The disk number is copied from the command as written, so "select disk 3" expects "Disk 3 is
    // now the selected disk."
    if (starts("select disk "))
        return {"Disk " + command.substr(12) + " is now the selected disk."};
    if (c == "online disk")
        return {"DiskPart successfully onlined the selected disk.", "This disk is already online."};
    if (c == "attributes disk clear readonly")
        return {"Disk attributes cleared successfully."};
    if (c == "clean")
        return {"DiskPart succeeded in cleaning the disk."};
    if (starts("convert ")) {
        // The type is upper-cased, so "convert gpt" expects "...to GPT format."
        std::string type = command.substr(8);
        for (char& ch : type)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return {"DiskPart successfully converted the selected disk to " + type + " format."};
    }
    if (c == "create partition primary")
        return {"DiskPart succeeded in creating the specified partition."};
    if (starts("format "))
        return {"DiskPart successfully formatted the volume."};
    if (c == "assign")
        return {"DiskPart successfully assigned the drive letter or mount point."};
    return {};
}

// What diskpart said instead of success: its answer's lines, joined.
std::string answer_text(const std::string& answer) {
    std::string text;
    for (const std::string& line : lines_of(answer))
        text += (text.empty() ? "" : " ") + line;
    return text.empty() ? "no answer" : text;
}

} // namespace

std::string diskpart_run_failure(const std::string& script, const std::string& output,
                                 unsigned long exit_code) {
    // The answers: what follows each prompt, up to the next.
    std::vector<std::string> answers;
    const std::string prompt = kDiskpartPrompt;
    // Text before the first prompt is no answer. answers[i] is what follows the i-th prompt, and
    // the last answer runs to the end of the output.
    for (std::size_t at = output.find(prompt); at != std::string::npos;) {
        const std::size_t start = at + prompt.size();
        const std::size_t next = output.find(prompt, start);
        answers.push_back(
            output.substr(start, next == std::string::npos ? std::string::npos : next - start));
        at = next;
    }
    const std::vector<std::string> commands = lines_of(script);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::string& command = commands[i];
        // Commands and answers are paired by index, so fewer answers than commands means diskpart
        // stopped early.
        if (i >= answers.size())
            return "diskpart ended before it answered `" + command + "`";
        const std::vector<std::string> wanted = success_texts(command);
        // A command with no success text, such as list volume, is not checked.
        if (wanted.empty())
            continue;
        bool done = false;
        // A line must equal a success text as a whole, ignoring case, after lines_of has trimmed
        // it.
        for (const std::string& line : lines_of(answers[i])) {
            for (const std::string& w : wanted)
                done = done || lower(line) == lower(w);
        }
        if (!done)
            return "diskpart did not do `" + command + "`: " + answer_text(answers[i]);
    }
    // The exit code is looked at only after every command has shown success.
    if (exit_code != 0)
        return "diskpart ended with exit code " + std::to_string(exit_code);
    return {};
}

std::string without_line_breaks(const std::string& value) {
    // Dropping CR and LF stops a request field from adding a line of its own to the script.
    return without_any_of(value, "\r\n");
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
    // The first six script lines, up to and including convert, form the prepare run and the rest
    // form the finish run. The finish run starts with the select disk line again, so it acts on
    // the same disk.
    constexpr std::size_t kPrepareLines = 6;
    constexpr std::size_t kSelectDiskLine = 1;
    const std::vector<std::string> lines = diskpart_script(request);
    DiskpartRuns runs;
    for (std::size_t i = 0; i < lines.size(); ++i)
        (i < kPrepareLines ? runs.prepare : runs.finish) += lines[i];
    runs.finish.insert(0, lines[kSelectDiskLine]);
    return runs;
}

} // namespace platform
