/*
 * Builds a QCommandLineParser from a command's option table, parses the words, and returns the
 * options found, their values and the positional words in a ParsedOptions. An OptionSpec name can
 * hold several spellings joined by ", ", and each is registered on its own and mapped back to the
 * spelling the user typed. A spec with a value name takes a value, except for its --no- spellings.
 * Parse failures are reworded from the words instead of taken from the parser's text, and
 * option_words lists the same spellings the parser is given.
 */
#include "command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace {

const QString kPairSeparator = QStringLiteral(", ");

// For example, with spec "--cfg, --no-cfg" and value FILE, --cfg takes a value and --no-cfg does
// not.
bool takes_value(const OptionSpec& spec, const std::string& word) {
    return !spec.value.empty() && word.rfind("--no-", 0) != 0;
}

// "--cfg" as QCommandLineParser names it: "cfg".
QString parser_name(const std::string& word) {
    return QString::fromStdString(word).remove(QRegularExpression(QStringLiteral("^-+")));
}

// The word of `words` that gave QCommandLineParser's option `name`, as the user wrote it.
std::string written_word(const QStringList& words, const QString& name) {
    // Words after "--" are not options, so the search stops there. With no match, the name is
    // returned with "--" in front.
    for (const QString& word : words) {
        if (word == QStringLiteral("--"))
            break;
        if (word.startsWith('-') && parser_name(word.section('=', 0, 0).toStdString()) == name)
            return word.section('=', 0, 0).toStdString();
    }
    return "--" + name.toStdString();
}

// QCommandLineParser's own texts are not the tool's; the cause is worked out from the words.
std::string parse_error(const QCommandLineParser& parser, const QStringList& words,
                        const std::vector<std::string>& value_words) {
    // Causes are tried in this order: an unknown option (the first the parser names), a
    // value-taking option as the very last word, and a --name=value on an option that takes no
    // value. Only then does it fall back to the parser's own text.
    if (!parser.unknownOptionNames().isEmpty())
        return "unknown option \"" + written_word(words, parser.unknownOptionNames().first()) +
               "\"";
    const std::string last = words.isEmpty() ? std::string() : words.last().toStdString();
    if (std::find(value_words.begin(), value_words.end(), last) != value_words.end())
        return last + " needs a value";
    for (const QString& word : words) {
        const std::string name = word.section('=', 0, 0).toStdString();
        if (word.startsWith(QStringLiteral("--")) && word.contains('=') &&
            std::find(value_words.begin(), value_words.end(), name) == value_words.end())
            return name + " takes no value";
    }
    return parser.errorText().toStdString();
}

} // namespace

bool ParsedOptions::has(const std::string& name) const {
    return std::find(found_.begin(), found_.end(), name) != found_.end();
}

// Searches from the end, so the last of repeated values wins; for example, --cfg a --cfg b gives
// b.
std::optional<std::string> ParsedOptions::value(const std::string& name) const {
    for (auto it = values_.rbegin(); it != values_.rend(); ++it) {
        if (it->first == name)
            return it->second;
    }
    return std::nullopt;
}

bool parse_options(const std::vector<OptionSpec>& specs, const QStringList& words,
                   bool stop_at_positional, ParsedOptions* parsed, std::string* error) {
    *parsed = ParsedOptions{};
    QCommandLineParser parser;
    // "-h" is a name of its own, never "-" and "h" run together.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    if (stop_at_positional)
        parser.setOptionsAfterPositionalArgumentsMode(
            QCommandLineParser::ParseAsPositionalArguments);
    std::vector<std::string> value_words;
    std::map<QString, std::string> words_by_name; // "cfg" -> "--cfg"
    for (const OptionSpec& spec : specs) {
        for (const QString& word : QString::fromStdString(spec.name).split(kPairSeparator)) {
            const std::string text = word.toStdString();
            QCommandLineOption option(parser_name(text));
            words_by_name[option.names().first()] = text;
            if (takes_value(spec, text)) {
                option.setValueName(QString::fromStdString(spec.value));
                value_words.push_back(text);
            }
            if (!parser.addOption(option)) {
                *error = "option " + text + " is defined twice"; // a fault of the tables
                return false;
            }
        }
    }
    // The parser treats its first word as the program name, so one is put in front of the user's
    // words.
    if (!parser.parse(QStringList{QStringLiteral("kvlmp")} + words)) {
        *error = parse_error(parser, words, value_words);
        return false;
    }
    // The parser gives each value by option; the counts give them back in command-line order.
    std::map<QString, int> taken;
    // optionNames has one entry per occurrence, in command-line order. taken counts the values of
    // each name used so far, so the second --cfg takes the second value of "cfg".
    for (const QString& name : parser.optionNames()) {
        const std::string& word = words_by_name.at(name);
        parsed->found_.push_back(word);
        if (std::find(value_words.begin(), value_words.end(), word) != value_words.end())
            parsed->values_.emplace_back(word, parser.values(name).at(taken[name]++).toStdString());
    }
    for (const QString& word : parser.positionalArguments())
        parsed->positional_.push_back(word.toStdString());
    return true;
}

// Lists every spelling of every spec, split the same way parse_options splits them, whether or not
// the spelling takes a value.
std::vector<std::string> option_words(const std::vector<OptionSpec>& specs) {
    std::vector<std::string> words;
    for (const OptionSpec& spec : specs) {
        for (const QString& word : QString::fromStdString(spec.name).split(kPairSeparator))
            words.push_back(word.toStdString());
    }
    return words;
}
