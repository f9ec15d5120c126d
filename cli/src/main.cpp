// kvlmp: the command-line front end on the operator tool's own libraries.

#include "commands.h"
#include "exit_codes.h"
#include "global_options.h"
#include "logfile.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Scripts run kvlmp job after job: each run adds its banner and lines to the log.
    logfile::start(logfile::application_name(), logfile::Earlier::Keep);

    GlobalOptions options;
    std::string error;
    if (!parse_global_options(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::cerr << "kvlmp: " << error << "\nTry 'kvlmp --help'.\n";
        return kExitUsage;
    }
    if (options.version) {
        std::cout << "kvlmp " << logfile::kToolVersion << '\n';
        return kExitOk;
    }
    if (options.help) {
        std::cout << usage_text();
        return kExitOk;
    }
    if (options.command.empty()) {
        std::cerr << usage_text();
        return kExitUsage;
    }
    const Command* command = find_command(options.command);
    if (!command) {
        std::cerr << "kvlmp: unknown command \"" << options.command << "\"\n\n" << usage_text();
        return kExitUsage;
    }
    CommandContext context{options, std::cout, std::cerr};
    return command->run(context);
}
