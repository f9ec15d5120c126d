/*
 * Holds the table of kvlmp commands and builds every help text from it. find_command looks a name
 * up in the table; the dispatcher is expected to call the row's run function. usage_text lists one
 * row per command with its summary aligned in a column. command_help and full_help add each row's
 * details, options and exit codes through command_body. run_help picks among these by its
 * arguments, and report sends a message both to the user and to the Qt log.
 */
#include "commands.h"

#include "exit_codes.h"
#include "run_options.h"
#include "serve_options.h"

#include <QDebug>
#include <QString>

#include <cctype>
#include <ostream>

// Writes the message with a "kvlmp: " prefix and a newline to the error stream, and the same text
// to qWarning.
void CommandContext::report(const std::string& message) const {
    err << "kvlmp: " << message << '\n';
    qWarning().noquote() << QStringLiteral("kvlmp: ") + QString::fromStdString(message);
}

// For example, a hint "x" gives "no device found; x"; an empty hint gives the bare text.
std::string no_device_found(const Backend& backend) {
    const std::string hint = backend.nothing_found_hint();
    return hint.empty() ? std::string("no device found") : "no device found; " + hint;
}

namespace {

// Appended to a command's help whenever its synopsis contains "DEV" (see command_body).
const char* const kDevHelp =
    "DEV is an index from \"kvlmp list\" (0 is the first device) or a device path as list "
    "shows it; without DEV the command takes every device found.";

} // namespace

// A function-local static built on the first call, so the returned reference, and the pointers
// find_command hands out, stay valid for the rest of the program. Each row follows Command's field
// order: name, synopsis, summary, details, option-spec function or nullptr, exit-code help,
// runner. The row order is the order of usage_text and full_help.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"list",
         "",
         "enumerate the bridge devices: one line (or JSON object) per device",
         "Each line gives the index, device path, display name, chip id, model, interface "
         "type, track id, IC uuid, drive number and interface path.",
         nullptr,
         {{kExitOk, "at least one device was found"},
          {kExitUsage, "usage error"},
          {kExitNoDevice, "no device found"}},
         run_list},
        {"info",
         "[DEV]",
         "the device-information text of one device (an index from list, or a path) or all",
         "The text of the operator tool's dump window; with --json the flash information "
         "fields and the decoded parameter items.",
         nullptr,
         {{kExitOk, "the information was read"},
          {kExitUsage, "usage error"},
          {kExitNoDevice, "no device found, or DEV names none"}},
         run_info},
        {"run",
         "[DEV] --steps fw,led,pg,... [options]",
         "a production job on one device or all",
         "Runs the operator tool's own job code. What is not given comes from kvlmptool.ini "
         "in the working directory, and the job leaves its settings there as the operator "
         "tool would; a new ini holds the tool's defaults, shown as \"new ini\". Files named "
         "here pass the file selectors' checks before any device is touched. The format "
         "step needs root (sfdisk, partx, mkfs and mount); every other step runs as a member "
         "of the kvlmp group.",
         run_option_specs,
         {{kExitOk, "every device passed"},
          {kExitDeviceFailed, "a device failed"},
          {kExitUsage, "usage or input error: no device was touched"},
          {kExitNoDevice, "no device found, or DEV names none"}},
         run_run},
        {"image",
         "FILE",
         "a firmware or LED image's kind, series code, version, flash end and CRC verdict",
         "Reads FILE only; no device is involved.",
         nullptr,
         {{kExitOk, "an image whose CRC (or, for LED images, length) holds"},
          {kExitUsage, "no such image, or its CRC fails"}},
         run_image},
        {"pg",
         "decode FILE | encode CFG [--fw-version a.b.c] [--out FILE]",
         "the parameter-page codec on files",
         "decode prints one \"KEY = value\" line per element of a page file; encode writes the "
         "page a configuration file gives, and prints its elements.",
         pg_option_specs,
         {{kExitOk, "done"}, {kExitUsage, "usage error, or a file that cannot be read or written"}},
         run_pg},
        {"demo",
         "init DIR",
         "write a demo workspace: configuration files, images, preload folder and settings",
         "DIR must be new or empty. Run the tool from DIR with --simulate to try a job without "
         "hardware.",
         nullptr,
         {{kExitOk, "the workspace was written"}, {kExitUsage, "usage error, or DIR is not empty"}},
         run_demo},
        {"pool",
         "init URL --series NAME --from-cfg CFG [--start N] | status URL",
         "a production line's serial pool: create a series, or show every series",
         "init creates the series NAME from the SERIAL text of CFG; its first serial follows the "
         "file's counter, or is N with --start. status lists every series with its next value, "
         "the serials issued and the void ones. URL is sqlite:PATH or "
         "postgresql://user@host/db; the password comes from PGPASSWORD or a pgpass file.",
         nullptr,
         {{kExitOk, "done"}, {kExitUsage, "usage error, or the pool cannot be reached or used"}},
         run_pool},
        {"records",
         "URL [--since T] [--serial S] [--csv|--json]",
         "the production record: one row per device that went through a job",
         "--since T keeps the rows from T on (a date such as 2026-12-16, or a date and time); "
         "--serial S the rows of one serial. The rows come as a table, or as CSV or JSON lines.",
         nullptr,
         {{kExitOk, "done"}, {kExitUsage, "usage error, or the records cannot be read"}},
         run_records},
        {"serve",
         "URL [--listen ADDR:PORT] [--token-file FILE]",
         "the line dashboard: a read-only web page and JSON API over a line's database",
         "Serves, until interrupted, a page with the line's yield, failing steps, stations and "
         "serial series, updated live, and its JSON API under /api/. URL is sqlite:PATH (opened "
         "read-only) or postgresql://ROLE@host/db, where ROLE may only read: CREATE ROLE "
         "dashboard LOGIN; GRANT CONNECT ON DATABASE db TO dashboard; GRANT USAGE ON SCHEMA "
         "public TO dashboard; GRANT SELECT ON kvl_schema, kvl_series, kvl_serials, kvl_records "
         "TO dashboard. A role that can change the tables is refused.",
         serve_option_specs,
         {{kExitOk, "stopped by SIGINT or SIGTERM"},
          {kExitUsage, "usage error, or the database or the address cannot be used"}},
         run_serve},
        {"help",
         "[COMMAND | --all]",
         "this text, a command's help, or the whole manual",
         "\"kvlmp help run\" is \"kvlmp run --help\".",
         nullptr,
         {{kExitOk, "done"}, {kExitUsage, "no such command"}},
         run_help},
    };
    return table;
}

// A linear search by exact, case-sensitive name; the returned pointer points into the static
// table.
const Command* find_command(const std::string& name) {
    for (const Command& command : commands()) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

namespace {

// Each code goes on its own line with two-space indents, for example "  N  done\n" where N is the
// numeric exit code.
std::string exit_code_lines(const std::vector<ExitCodeHelp>& codes) {
    std::string text;
    for (const ExitCodeHelp& code : codes)
        text += "  " + std::to_string(code.code) + "  " + code.meaning + "\n";
    return text;
}

// An empty synopsis adds nothing: "list" gives "kvlmp [global options] list".
std::string synopsis_line(const Command& command) {
    std::string line = std::string("kvlmp [global options] ") + command.name;
    if (*command.synopsis)
        line += std::string(" ") + command.synopsis;
    return line;
}

// A command's help below its first line; `of` (" of run") names the command in section titles
// so that the sections of all commands can follow one another.
std::string command_body(const Command& command, const std::string& of) {
    std::string summary = command.summary;
    // The cast to unsigned char keeps toupper defined for bytes above 127. The summary then ends
    // with a period, so "a production job..." becomes "A production job....".
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    std::string text = wrap_paragraph(summary + ".");
    // Details and options are optional sections; the exit status section is always present.
    if (*command.details)
        text += "\n" + wrap_paragraph(command.details);
    // This is a substring test, so every synopsis containing "DEV" gets the DEV paragraph; in this
    // table that is info and run.
    if (std::string(command.synopsis).find("DEV") != std::string::npos)
        text += "\n" + wrap_paragraph(kDevHelp);
    if (command.options)
        text += "\nOptions" + of + ":\n" + format_options(command.options());
    text += "\nExit status" + of + ":\n" + exit_code_lines(command.exit_codes);
    return text;
}

} // namespace

// Builds, in order: the usage line, an intro paragraph, the global options, one row per command,
// then the exit codes of the tool as a whole.
std::string usage_text() {
    std::string text = "Usage: kvlmp [global options] COMMAND [arguments]\n"
                       "\n" +
                       wrap_paragraph("The command-line front end of the KVL MP Tool: finds the "
                                      "KVL44xx bridges attached over USB, shows what they are, "
                                      "and runs production jobs on them with the operator "
                                      "tool's own code and settings.") +
                       "\n"
                       "Global options (before or after the command):\n" +
                       format_options(global_option_specs()) +
                       "\n"
                       "Commands:\n";
    for (const Command& command : commands()) {
        std::string head = std::string("  ") + command.name;
        if (*command.synopsis)
            head += std::string(" ") + command.synopsis;
        // Long synopses get their summary on the next line.
        constexpr std::size_t kSummaryColumn = 16;
        // A head that would leave fewer than two spaces before column 16 gets a newline, and its
        // summary goes on the next line. Shorter heads are padded to column 16. For example, "
        // list" (6 chars) and "  info [DEV]" (12 chars, 12+2=14) are padded, while "  run [DEV]
        // --steps..." breaks.
        if (head.size() + 2 > kSummaryColumn)
            head += "\n";
        else
            head.resize(kSummaryColumn, ' ');
        // When the head was padded, the wrapped summary's first 16 characters are dropped so its
        // first line continues after the padding. After a newline the whole wrapped text is kept.
        text += head + wrap_paragraph(command.summary, kSummaryColumn)
                           .substr(head.back() == '\n' ? 0 : kSummaryColumn);
    }
    // These codes describe the tool as a whole; each command's own list comes from its row.
    text += "\n\"kvlmp COMMAND --help\" gives a command's options and exit codes.\n"
            "\n"
            "Exit status:\n" +
            exit_code_lines({{kExitOk, "all devices passed (or the command did its work)"},
                             {kExitDeviceFailed, "a device failed"},
                             {kExitUsage, "usage or input error"},
                             {kExitNoDevice, "no device found"}});
    return text;
}

// Joins the global option names with ", " and points to "kvlmp --help" instead of repeating their
// descriptions.
std::string command_help(const Command& command) {
    std::string names;
    for (const OptionSpec& option : global_option_specs())
        names += (names.empty() ? "" : ", ") + option.name;
    return "Usage: " + synopsis_line(command) + "\n\n" + command_body(command, "") + "\n" +
           wrap_paragraph("The global options (" + names + ") are described in \"kvlmp --help\".");
}

// Each command's sections are titled with " of NAME", for example "Options of run:" and "Exit
// status of run:", so they stay distinct when all commands follow one another.
std::string full_help() {
    std::string text = usage_text();
    for (const Command& command : commands()) {
        const std::string name = command.name;
        text += "\nCommand " + name + ":\n  " + synopsis_line(command) + "\n\n" +
                command_body(command, " of " + name);
    }
    return text;
}

// No argument gives the usage text, and exactly "--all" gives the full manual. Exactly one known
// command name gives that command's help. Anything else, including two arguments or an unknown
// name, reports the usage line and returns kExitUsage.
int run_help(CommandContext& context) {
    const std::vector<std::string>& args = context.options.args;
    if (args.empty()) {
        context.out << usage_text();
        return kExitOk;
    }
    if (args.size() == 1 && args.front() == "--all") {
        context.out << full_help();
        return kExitOk;
    }
    const Command* command = args.size() == 1 ? find_command(args.front()) : nullptr;
    if (!command) {
        context.report("usage: kvlmp help [COMMAND | --all]");
        return kExitUsage;
    }
    context.out << command_help(*command);
    return kExitOk;
}
