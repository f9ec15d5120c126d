// kvlmp info [DEV]: the device-information text of the dump window.

#include "backend.h"
#include "commands.h"
#include "device_query.h"
#include "device_search.h"
#include "device_text.h"
#include "dump_text.h"
#include "exit_codes.h"

#include <ostream>

int run_info(CommandContext& context) {
    const std::vector<std::string>& args = context.options.args;
    if (args.size() > 1 || (!args.empty() && args.front().size() > 1 && args.front()[0] == '-')) {
        context.report("usage: kvlmp info [DEV]");
        return kExitUsage;
    }
    const std::string dev = args.empty() ? std::string() : args.front();
    std::string error;
    const std::unique_ptr<Backend> backend = start_backend(context.options, &error);
    if (!backend) {
        context.report(error);
        return kExitUsage;
    }
    DeviceSearch search;
    Dlist::list& devices = search.run();
    if (devices.empty()) {
        context.report(no_device_found(*backend));
        return kExitNoDevice;
    }
    std::vector<std::size_t> positions;
    if (!select_devices(devices, dev, &positions, &error)) {
        context.report(error);
        return kExitNoDevice;
    }
    Dlist::DLIST_SEL selected;
    for (std::size_t position : positions)
        selected.push_back(&devices[position]);

    std::vector<FLASH_INF> infos = query_devices(selected);
    for (std::size_t i = 0; i < selected.size(); ++i) {
        FLASH_INF& info = infos[i];
        if (context.options.json) {
            QJsonObject object = device_json(positions[i], *selected[i]);
            object[QStringLiteral("info")] = flash_info_json(info);
            context.out << json_line(object);
        } else {
            info.Rebuild_Lines();
            context.out << dump_device_block(selected[i]->string_data(Dlist::UDK_NAME), info);
        }
    }
    context.out.flush();
    return kExitOk;
}
