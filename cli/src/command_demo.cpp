// kvlmp demo init DIR: writes a demo workspace to try the tool without hardware or files.

#include "commands.h"
#include "demo_workspace.h"
#include "exit_codes.h"
#include "path_text.h"

#include <ostream>

int run_demo(CommandContext& context) {
    const std::vector<std::string>& args = context.options.args;
    // Exactly two words are accepted, "init" and the folder. Anything else, such as "init" alone,
    // is a usage error.
    if (args.size() != 2 || args[0] != "init") {
        context.report("usage: kvlmp demo init DIR");
        return kExitUsage;
    }
    const std::string& dir = args[1];
    std::vector<std::string> written;
    std::string error;
    if (!write_demo_workspace(to_path(dir), &written, &error)) {
        context.report(error);
        return kExitUsage;
    }
    // Each written path is printed after the folder and a slash, so the list comes out as paths
    // under the folder the user typed.
    for (const std::string& path : written)
        context.out << dir << '/' << path << '\n';
    context.out << "demo workspace ready in " << dir << " (" << written.size()
                << " files, set up for " << kDemoChipModel << ")\n";
    return kExitOk;
}
