#include "commands.h"

#include "run_options.h"

#include <QDebug>
#include <QString>

#include <ostream>

void CommandContext::report(const std::string& message) const {
    err << "kvlmp: " << message << '\n';
    qWarning().noquote() << QStringLiteral("kvlmp: ") + QString::fromStdString(message);
}

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"list", "", "enumerate the bridge devices: one line (or JSON object) per device",
         run_list},
        {"info", "[DEV]",
         "the device-information text of one device (an index from list, or a path) or all",
         run_info},
        {"run", "[DEV] --steps fw,led,pg,... [options]",
         "a production job on one device or all (options below)", run_run},
        {"image", "FILE",
         "a firmware or LED image's kind, series code, version, flash end and CRC verdict",
         run_image},
        {"pg", "decode FILE | encode CFG [--fw-version a.b.c] [--out FILE]",
         "the parameter-page codec on files", run_pg},
        {"demo", "init DIR",
         "write a demo workspace: configuration files, images, preload folder and settings",
         run_demo},
        {"pool", "init URL --series NAME --from-cfg CFG [--start N] | status URL",
         "a production line's serial pool: create a series, or show every series", run_pool},
        {"records", "URL [--since T] [--serial S] [--csv|--json]",
         "the production record: one row per device that went through a job", run_records},
    };
    return table;
}

const Command* find_command(const std::string& name) {
    for (const Command& command : commands()) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

std::string usage_text() {
    std::string text =
        "usage: kvlmp [--simulate SPEC] [--sim-state DIR] [--sim-timing NAME]\n"
        "             [--record FILE | --replay FILE] [--json] <command> [args]\n"
        "\n"
        "  --simulate SPEC  virtual bridges instead of attached devices: a count (4) or a comma\n"
        "                   list of chip models (KVL4410B-CG,KVL4420-VAA-CG)\n"
        "  --sim-state DIR  where the virtual bridges keep their state (default sim-devices)\n"
        "  --sim-timing NAME  instant (default), or line: the virtual bridges take as long as\n"
        "                   real ones on a production line\n"
        "  --record FILE    also write everything the devices are asked and answer to FILE\n"
        "  --replay FILE    serve a session recorded with --record instead of devices\n"
        "  --json           results as JSON, one object per line\n"
        "\n"
        "commands:\n";
    for (const Command& command : commands()) {
        std::string head = std::string("  ") + command.name;
        if (*command.synopsis)
            head += std::string(" ") + command.synopsis;
        head.resize(std::max<std::size_t>(head.size() + 2, 14), ' ');
        text += head + command.summary + "\n";
    }
    text += std::string("\n") + run_options_help();
    text += "\nexit status: 0 all devices passed, 1 a device failed, 2 usage or input error,\n"
            "3 no device found\n";
    return text;
}
