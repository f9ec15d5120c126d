// kvlmp: the command-line front end on the operator tool's own libraries.

#include "build_version.h"
#include "commands.h"
#include "exit_codes.h"
#include "global_options.h"
#include "logfile.h"
#include "sim_state_folder.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);

    GlobalOptions options;
    std::string error;
    if (!parse_global_options(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::cerr << "kvlmp: " << error << "\nTry 'kvlmp --help'.\n";
        return kExitUsage;
    }
    // Asking for help or the version leaves the station's log.txt as it is.
    if (options.version) {
        std::cout << build_version::version_text("kvlmp");
        return kExitOk;
    }
    const Command* command = find_command(options.command);
    if (options.help) {
        if (!options.command.empty() && !command) {
            std::cerr << "kvlmp: unknown command \"" << options.command << "\"\n";
            return kExitUsage;
        }
        std::cout << (command ? command_help(*command) : usage_text());
        return kExitOk;
    }
    if (options.command.empty()) {
        std::cerr << "usage: kvlmp [global options] COMMAND [arguments]\n"
                     "Try 'kvlmp --help'.\n";
        return kExitUsage;
    }
    if (!command) {
        std::cerr << "kvlmp: unknown command \"" << options.command << "\"\nTry 'kvlmp --help'.\n";
        return kExitUsage;
    }
    // Reading the help leaves log.txt alone too. Scripts run kvlmp job after job: every other
    // command adds its banner and lines to the log.
    if (command->run != run_help)
        logfile::start(logfile::application_name(), logfile::Earlier::Keep);
    options.simulate = with_writable_state_folder(options.simulate, std::cerr);
    CommandContext context{options, std::cout, std::cerr};
    return command->run(context);
}
