// kvlmp: the command-line front end on the operator tool's own libraries.

#include "build_version.h"
#include "commands.h"
#include "console_stream.h"
#include "exit_codes.h"
#include "global_options.h"
#include "logfile.h"
#include "sense_log.h"
#include "sim_state_folder.h"

#include <QCoreApplication>
#include <QStringList>

#include <iostream>

namespace {

int usage_error(const std::string& message, const std::string& help_command) {
    std::cerr << "kvlmp: " << message << "\nTry '" << help_command << "'.\n";
    return kExitUsage;
}

int print_version() {
    std::cout << build_version::version_text("kvlmp");
    return kExitOk;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Standard output carries results only.
    set_console_stream(stderr);

    // Qt's arguments, not argv: on Windows they keep every character of a file name.
    const QStringList words = QCoreApplication::arguments().mid(1);
    GlobalOptions options;
    QStringList rest;
    std::string error;
    if (!parse_global_options(words, &options, &rest, &error))
        return usage_error(error, "kvlmp --help");
    // Asking for help or the version leaves the station's log.txt as it is.
    if (options.version)
        return print_version();
    if (options.command.empty()) {
        if (options.help) {
            std::cout << usage_text();
            return kExitOk;
        }
        std::cerr << short_usage_text();
        return kExitUsage;
    }
    const Command* command = find_command(options.command);
    if (!command)
        return usage_error("unknown command \"" + options.command + "\"", "kvlmp --help");
    const std::string command_help_hint = "kvlmp " + std::string(command->name) + " --help";
    if (!parse_command_options(rest,
                               command->options ? command->options() : std::vector<OptionSpec>{},
                               &options, &error))
        return usage_error(error, command_help_hint);
    if (options.version)
        return print_version();
    if (options.help) {
        std::cout << command_help(*command);
        return kExitOk;
    }
    // Reading the help leaves log.txt alone too. Scripts run kvlmp job after job: every other
    // command adds its banner and lines to the log.
    if (command->run != run_help)
        logfile::start(logfile::application_name(), logfile::Earlier::Keep);
    options.simulate = with_writable_state_folder(options.simulate, std::cerr);
    SenseLog::install(options.verbose, std::cerr);
    CommandContext context{options, std::cout, std::cerr};
    return command->run(context);
}
