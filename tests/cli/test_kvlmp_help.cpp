// kvlmp --help, each command's help and --version: every option a parser takes is in the help,
// read from the parsers' own tables; asking for help changes nothing in the working folder.

#include "kvlmp_process.h"

#include "build_version.h"
#include "commands.h"
#include "global_options.h"
#include "run_options.h"
#include "serve_options.h"
#include "sim/simulate_options.h"
#include "test_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using cli_test::run_kvlmp;

// "--golden, --no-golden" names two options.
std::vector<std::string> names_of(const std::vector<OptionSpec>& specs) {
    std::vector<std::string> names;
    for (const OptionSpec& spec : specs) {
        for (const QString& name : QString::fromStdString(spec.name).split(QStringLiteral(", ")))
            names.push_back(name.toStdString());
    }
    return names;
}

// What each command's parser takes, from the parser's own tables.
std::vector<std::string> parser_options(const std::string& command) {
    if (command == "run")
        return run_option_names();
    if (command == "pg")
        return names_of(pg_option_specs());
    if (command == "serve")
        return names_of(serve_option_specs());
    return {};
}

// The option word stands on its own in the text (so "--fw" is not found in "--fw-version").
bool mentions(const QString& text, const std::string& option) {
    const QRegularExpression word(QStringLiteral("(^|[\\s,(/])") +
                                  QRegularExpression::escape(QString::fromStdString(option)) +
                                  QStringLiteral("($|[\\s,)/.])"));
    return word.match(text).hasMatch();
}

// Each test gets a fresh temporary folder as kvlmp's working folder, so the last test can require
// that it stays empty.
class KvlmpHelp : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

// Global and simulate options must both be named in the general help. Each command must start a
// line indented by two spaces, and standard error must stay empty.
TEST_F(KvlmpHelp, GeneralHelpNamesEveryGlobalOptionAndCommand) {
    const auto r = run_kvlmp(dir.path(), {QStringLiteral("--help")});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    // names_of splits combined specs, so both spellings of a paired option are checked separately.
    std::vector<std::string> options = names_of(global_option_specs());
    for (const std::string& name : sim::simulate_option_names())
        options.push_back(name);
    for (const std::string& option : options)
        EXPECT_TRUE(mentions(r.out, option)) << option;
    for (const Command& command : commands())
        EXPECT_TRUE(r.out.contains(QStringLiteral("\n  ") + command.name)) << command.name;
    // Exit codes 0 to 3 are each expected as a row: newline, two spaces, the digit, two spaces.
    for (const char* code : {"\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "})
        EXPECT_TRUE(r.out.contains(QString::fromLatin1(code))) << code;
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

// Unlike the general help, a command's help opens with a capitalised "Usage:" line followed by the
// command name.
TEST_F(KvlmpHelp, EachCommandsHelpNamesEveryOptionItsParserTakesAndItsExitCodes) {
    for (const Command& command : commands()) {
        const std::string name = command.name;
        // Both spellings: after the command, and through "help".
        const auto r = run_kvlmp(dir.path(), {QString::fromStdString(name), "--help"});
        ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: kvlmp [global options] ") +
                                     QString::fromStdString(name)))
            << r.out.toStdString();
        // A command not in parser_options contributes no option checks here, only its usage line
        // and exit codes.
        for (const std::string& option : parser_options(name))
            EXPECT_TRUE(mentions(r.out, option)) << name << " " << option;
        for (const ExitCodeHelp& code : command.exit_codes)
            EXPECT_TRUE(r.out.contains(QStringLiteral("\n  %1  ").arg(code.code)))
                << name << " exit " << code.code;
        // "help NAME" must print exactly what "NAME --help" printed, not merely something similar.
        const auto again = run_kvlmp(dir.path(), {"help", QString::fromStdString(name)});
        EXPECT_EQ(again.exit_code, 0);
        EXPECT_EQ(again.out, r.out) << name;
    }
    // The parsers with options: the table lookup above is not empty by accident.
    EXPECT_GT(parser_options("run").size(), 20u);
    // The pg count is exact: two names after splitting, so an added or dropped pg option shows up
    // here.
    EXPECT_EQ(parser_options("pg").size(), 2u);
}

// run's help marks the defaults a newly created ini receives, for the steps, a file-system choice
// and the UUID setting, and says where root is needed.
TEST_F(KvlmpHelp, RunHelpGivesWhatANewIniHolds) {
    const auto r = run_kvlmp(dir.path(), {"run", "--help"});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("(new ini: fw,pg)"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("(new ini: exFAT)")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("(new ini: --no-uuid)")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("needs root")));
}

// "help --all" puts every command's section under a "Command NAME:" heading and names that
// parser's options. An unknown command gets the usage exit code 2 through either spelling.
TEST_F(KvlmpHelp, FullHelpHoldsEveryCommandsHelp) {
    const auto r = run_kvlmp(dir.path(), {"help", "--all"});
    ASSERT_EQ(r.exit_code, 0);
    for (const Command& command : commands()) {
        EXPECT_TRUE(r.out.contains(QStringLiteral("\nCommand %1:\n").arg(command.name)))
            << command.name;
        for (const std::string& option : parser_options(command.name))
            EXPECT_TRUE(mentions(r.out, option)) << option;
    }
    const auto unknown = run_kvlmp(dir.path(), {"help", "frobnicate"});
    EXPECT_EQ(unknown.exit_code, 2);
    const auto unknown_help = run_kvlmp(dir.path(), {"frobnicate", "--help"});
    EXPECT_EQ(unknown_help.exit_code, 2);
    EXPECT_TRUE(unknown_help.err.contains(QStringLiteral("unknown command")));
}

// Without a command: the usage line and the command names on standard error, nothing on
// standard output, the usage exit code. An unknown command: one line and the hint, not the
// whole usage.
TEST_F(KvlmpHelp, NoCommandGivesTheUsageAndAnUnknownOneASingleLine) {
    // With no command, whether bare or after only a global option, the usage goes to standard
    // error. Standard output stays empty even with --json, and the exit code is 2.
    for (const QStringList& args : {QStringList{}, QStringList{"--json"}}) {
        const auto r = run_kvlmp(dir.path(), args);
        EXPECT_EQ(r.exit_code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("usage: kvlmp [global options] COMMAND")))
            << r.err.toStdString();
        for (const Command& command : commands())
            EXPECT_TRUE(r.err.contains(QString::fromLatin1(command.name))) << command.name;
        EXPECT_TRUE(r.err.endsWith(QStringLiteral("Try 'kvlmp --help'.\n"))) << r.err.toStdString();
    }
    // Words after an unknown command are not parsed as options: "--steps fw" does not change the
    // two-line error, which names only the command.
    for (const QStringList& args :
         {QStringList{"frobnicate"}, QStringList{"--json", "frobnicate", "--steps", "fw"}}) {
        const auto r = run_kvlmp(dir.path(), args);
        EXPECT_EQ(r.exit_code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err, QStringLiteral("kvlmp: unknown command \"frobnicate\"\n"
                                        "Try 'kvlmp --help'.\n"));
    }
    // A command's unknown option points at that command's help.
    const auto option = run_kvlmp(dir.path(), {"image", "--fw", "x.bin"});
    // "--fw" belongs to run, but image does not take it, so the hint points at image's own help.
    EXPECT_EQ(option.exit_code, 2);
    EXPECT_EQ(option.err, QStringLiteral("kvlmp: unknown option \"--fw\"\n"
                                         "Try 'kvlmp image --help'.\n"));
    // None of these refused invocations may write anything into the working folder.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// Both the binary and this test take the version text from build_version::version_text, so the
// full output must match it. The first line must also have the form "kvlmp N.N.N".
TEST_F(KvlmpHelp, VersionGivesToolVersionAndCommit) {
    const auto r = run_kvlmp(dir.path(), {"--version"});
    ASSERT_EQ(r.exit_code, 0);
    const QStringList lines = r.out_lines();
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^kvlmp \\d+\\.\\d+\\.\\d+$")).match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(r.out.toStdString(), build_version::version_text("kvlmp"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("tool version [v1.15.8.0119], commit ")));
    // Built from a git checkout, the commit is the checkout's.
    if (QFileInfo::exists(QString::fromStdString(kvl::test::source_dir() + "/.git"))) {
        // The commit is checked only when the source folder holds .git. It must be 12 lowercase
        // hex digits, optionally followed by "-dirty".
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{12}(-dirty)?$"))
                        .match(QString::fromLatin1(build_version::commit()))
                        .hasMatch())
            << build_version::commit();
    }
}

// Each invocation must succeed and leave no file or folder behind; on failure, the message lists
// what was created.
TEST_F(KvlmpHelp, HelpAndVersionLeaveTheWorkingFolderAlone) {
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"--version"},
                                    QStringList{"run", "--help"}, QStringList{"help", "--all"}})
        EXPECT_EQ(run_kvlmp(dir.path(), args).exit_code, 0) << args.join(' ').toStdString();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        << QDir(dir.path())
               .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
               .join(' ')
               .toStdString();
}

} // namespace
