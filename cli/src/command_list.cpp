// kvlmp list: enumerate the bridge devices.

#include "commands.h"
#include "device_selection.h"
#include "device_text.h"
#include "exit_codes.h"

#include <ostream>

int run_list(CommandContext& context) {
    if (!context.options.args.empty()) {
        context.report("list takes no arguments (\"" + context.options.args.front() + "\")");
        return kExitUsage;
    }
    DeviceSelection selection;
    // An empty string is passed as the device choice. A nonzero return from open is passed on as
    // the exit status, so a failure there ends the command with open's own code.
    if (const int failed = selection.open(context, std::string()))
        return failed;
    // devices() and indexes() are walked in step: entry i of indexes() is the number printed for
    // device i. The global --json picks JSON lines over text lines.
    for (std::size_t i = 0; i < selection.devices().size(); ++i) {
        const Dlist::DEVICE_INF& device = *selection.devices()[i];
        const std::size_t index = selection.indexes()[i];
        context.out << (context.options.json ? json_line(device_json(index, device))
                                             : device_line(index, device));
    }
    context.out.flush();
    return kExitOk;
}
