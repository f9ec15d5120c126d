#include "tool_arguments.h"

#include "path_text.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <optional>

namespace {

// The word as the user wrote it, without a value given with "=".
std::string written_word(const QString& word) {
    return word.section('=', 0, 0).toStdString();
}

// QCommandLineParser's own texts are not the tool's; the cause is worked out from the words.
std::string parse_error(const QCommandLineParser& parser, const QStringList& arguments) {
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().first();
        for (const QString& word : arguments.mid(1)) {
            QString bare = word.section('=', 0, 0);
            while (bare.startsWith('-'))
                bare.remove(0, 1);
            if (word.startsWith('-') && bare == name)
                return "unknown option \"" + written_word(word) + "\"";
        }
        return "unknown option \"--" + name.toStdString() + "\"";
    }
    // Every option here takes a value, and only the last word can miss one.
    if (arguments.size() > 1 && arguments.last().startsWith('-'))
        return written_word(arguments.last()) + " needs a value.";
    return parser.errorText().toStdString();
}

// An option that takes a value, named as on the command line ("--simulate").
QCommandLineOption value_option(const char* word, const char* value) {
    return QCommandLineOption(QString::fromLatin1(word).mid(2), QString(), QLatin1String(value));
}

std::optional<std::string> last_value(const QCommandLineParser& parser,
                                      const QCommandLineOption& option) {
    if (!parser.isSet(option))
        return std::nullopt;
    return parser.value(option).toStdString();
}

} // namespace

bool read_simulate_arguments(const QStringList& arguments, sim::SimulateOptions* options,
                             std::string* error) {
    QCommandLineParser parser;
    // "-simulate" is "--simulate", never "-s -i -m ..." run together.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption simulate = value_option(sim::kSimulateOption, "SPEC");
    const QCommandLineOption state = value_option(sim::kSimStateOption, "DIR");
    const QCommandLineOption timing = value_option(sim::kSimTimingOption, "NAME");
    const QCommandLineOption faults = value_option(sim::kSimFaultsOption, "SPEC");
    parser.addOptions({simulate, state, timing, faults});
    if (!parser.parse(arguments)) {
        *error = parse_error(parser, arguments);
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = "unknown option \"" + parser.positionalArguments().first().toStdString() + "\"";
        return false;
    }
    sim::SimulateOptionValues values;
    values.simulate = last_value(parser, simulate);
    if (parser.isSet(state))
        values.state_dir = to_path(parser.value(state));
    values.timing = last_value(parser, timing);
    values.faults = last_value(parser, faults);
    return sim::simulate_options_from_values(values, options, error);
}
