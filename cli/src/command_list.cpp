// kvlmp list: enumerate the bridge devices.

#include "backend.h"
#include "commands.h"
#include "device_search.h"
#include "device_text.h"
#include "exit_codes.h"

#include <ostream>

int run_list(CommandContext& context) {
    if (!context.options.args.empty()) {
        context.report("list takes no arguments (\"" + context.options.args.front() + "\")");
        return kExitUsage;
    }
    std::string error;
    const std::unique_ptr<Backend> backend = start_backend(context.options, &error);
    if (!backend) {
        context.report(error);
        return kExitUsage;
    }
    DeviceSearch search;
    Dlist::list& devices = search.run();
    std::size_t index = 0;
    for (const Dlist::DEVICE_INF& device : devices) {
        context.out << (context.options.json ? json_line(device_json(index, device))
                                             : device_line(index, device));
        ++index;
    }
    context.out.flush();
    if (devices.empty()) {
        context.report(no_device_found(*backend));
        return kExitNoDevice;
    }
    return kExitOk;
}
