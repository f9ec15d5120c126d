// kvlmp info [DEV]: the device-information text of the dump window.

#include "commands.h"
#include "device_query.h"
#include "device_selection.h"
#include "device_text.h"
#include "dump_text.h"
#include "exit_codes.h"

#include <ostream>

int run_info(CommandContext& context) {
    const std::vector<std::string>& args = context.options.args;
    if (args.size() > 1) {
        context.report("usage: kvlmp info [DEV]");
        return kExitUsage;
    }
    const std::string dev = args.empty() ? std::string() : args.front();
    DeviceSelection selection;
    // A nonzero result from open is already the exit code and is returned as it is. An empty dev
    // is passed when no argument was given.
    if (const int failed = selection.open(context, dev))
        return failed;
    const Dlist::DLIST_SEL& selected = selection.devices();
    const std::vector<std::size_t>& positions = selection.indexes();

    // query_devices returns one FLASH_INF per selected device, in the same order. So infos[i]
    // belongs to selected[i], and positions[i] is the number that device_json is given for it.
    std::vector<FLASH_INF> infos = query_devices(selected);
    for (std::size_t i = 0; i < selected.size(); ++i) {
        FLASH_INF& info = infos[i];
        if (context.options.json) {
            QJsonObject object = device_json(positions[i], *selected[i]);
            object[QStringLiteral("info")] = flash_info_json(info);
            context.out << json_line(object);
        } else {
            // Rebuild_Lines runs only on the text path, just before dump_device_block turns info
            // into the device's block. The JSON path reads info without it.
            info.Rebuild_Lines();
            context.out << dump_device_block(selected[i]->string_data(Dlist::UDK_NAME), info);
        }
    }
    context.out.flush();
    return kExitOk;
}
