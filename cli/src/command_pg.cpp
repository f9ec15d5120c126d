// kvlmp pg decode FILE / pg encode CFG: the parameter-page codec on files.
//
//   pg encode CFG [--fw-version a.b.c] [--out FILE]  page bytes to FILE (default: CFG's name
//                                                    with ".pg", in the working directory)
//   pg decode FILE [--fw-version a.b.c]              one "KEY = value" line per element
//
// The firmware version decides the SERIAL and PRODUCT widths, as on a device.

#include "commands.h"
#include "device_text.h"
#include "exit_codes.h"
#include "file_kind.h"
#include "path_text.h"
#include "pg_p.h"
#include "pg_page.h"

#include <QFile>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>

namespace {

struct FwVersion {
    std::uint32_t a = 0, b = 0, c = 0;
};

struct PgArgs {
    std::string file;
    std::optional<FwVersion> version;
    std::string out;
};

constexpr const char* kFwVersionOption = "--fw-version";
constexpr const char* kOutOption = "--out";

const char* const kUsage =
    "usage: kvlmp pg encode CFG [--fw-version a.b.c] [--out FILE] | kvlmp pg decode FILE "
    "[--fw-version a.b.c]";

bool parse_version(const std::string& text, FwVersion* version) {
    unsigned a = 0, b = 0, c = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3)
        return false;
    *version = {a, b, c};
    return true;
}

// The file and options of "encode" or "decode" (`args` from the subcommand's name on); false with
// a message on a bad one.
bool parse_args(const ParsedOptions& options, const std::vector<std::string>& args, bool encode,
                PgArgs* parsed, std::string* error) {
    if (args.size() != 2 || (!encode && options.has(kOutOption))) {
        *error = kUsage;
        return false;
    }
    parsed->file = args[1];
    if (const std::optional<std::string> text = options.value(kFwVersionOption)) {
        FwVersion version;
        if (!parse_version(*text, &version)) {
            *error = "--fw-version wants three numbers, a.b.c";
            return false;
        }
        parsed->version = version;
    }
    parsed->out = options.value(kOutOption).value_or(std::string());
    return true;
}

void print_items(CommandContext& context, const std::vector<PGParamItem>& items) {
    if (context.options.json) {
        QJsonObject object;
        for (const PGParamItem& item : items)
            object[QString::fromStdString(item.key)] = QString::fromStdString(item.text);
        context.out << json_line(object);
        return;
    }
    for (const PGParamItem& item : items)
        context.out << item.key << " = " << item.text << '\n';
}

constexpr const char* kNoSuchFile = "no such file";

// A regular file (or a link to one); anything else, or a path the system refuses (a loop of
// links, a name too long), with the system's reason.
bool is_regular(const std::string& path, std::string* why) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(to_path(path), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        *why = ec.message();
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        *why = std::filesystem::exists(status) ? "not a regular file" : kNoSuchFile;
        return false;
    }
    return true;
}

// Whether writing `out` would replace `in` (the same name, or another name of the same file).
bool same_file(const std::string& in, const std::string& out) {
    std::error_code ec;
    if (std::filesystem::equivalent(to_path(in), to_path(out), ec))
        return true;
    const auto a = std::filesystem::weakly_canonical(to_path(in), ec);
    if (ec)
        return false;
    const auto b = std::filesystem::weakly_canonical(to_path(out), ec);
    return !ec && a == b;
}

int encode(CommandContext& context, const PgArgs& args) {
    std::string why;
    if (!is_regular(args.file, &why)) {
        context.report(args.file + (why == kNoSuchFile
                                        ? ": no such configuration file"
                                        : ": cannot be used as a configuration file: " + why));
        return kExitUsage;
    }
    const std::string out =
        args.out.empty() ? path_utf8(to_path(args.file).stem()) + ".pg" : args.out;
    if (same_file(args.file, out)) {
        context.report(out + ": is the configuration file itself; the page needs another file");
        return kExitUsage;
    }
    // Replacing a device node or a FIFO with a page file would destroy it (run as root,
    // /dev/null itself).
    if (const std::string why_not = not_writable_as_file(out); !why_not.empty()) {
        context.report(out + ": " + why_not + "; the page is written only to a regular file");
        return kExitUsage;
    }
    PG_p pg;
    std::vector<std::uint8_t> page(pg_page::kPageBufferSize);
    std::uint32_t size = pg_page::kPageBufferSize;
    const FwVersion v = args.version.value_or(FwVersion{});
    if (pg.PGParam_Encode_Buf(args.file, page.data(), &size, &v.a, &v.b, &v.c) != 0) {
        context.report(args.file +
                       ": cannot be encoded (unreadable, no parameter key, or too large a page)");
        return kExitUsage;
    }
    std::size_t length = 1; // the end tag
    for (const PGParamItem& item : pg.read_book())
        length += item.raw.size();

    QSaveFile file(QString::fromStdString(out));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(page.data()), static_cast<qint64>(length)) !=
            static_cast<qint64>(length) ||
        !file.commit()) {
        context.report(out + ": cannot be written: " + file.errorString().toStdString());
        return kExitUsage;
    }
    if (!context.options.json)
        context.out << "page of " << length << " bytes, " << pg.read_book().size()
                    << " elements, written to " << out << '\n';
    print_items(context, pg.read_book());
    return kExitOk;
}

int decode(CommandContext& context, const PgArgs& args) {
    // A FIFO would block the open, a device such as /dev/zero would never end.
    std::string why;
    if (!is_regular(args.file, &why)) {
        context.report(args.file + ": cannot be opened: " + why);
        return kExitUsage;
    }
    QFile file(QString::fromStdString(args.file));
    if (!file.open(QIODevice::ReadOnly)) {
        context.report(args.file + ": cannot be opened: " + file.errorString().toStdString());
        return kExitUsage;
    }
    if (file.size() > static_cast<qint64>(pg_page::kPageBufferSize)) {
        context.report(args.file + ": larger than a parameter page (" +
                       std::to_string(pg_page::kPageBufferSize) + " bytes)");
        return kExitUsage;
    }
    const QByteArray bytes = file.read(static_cast<qint64>(pg_page::kPageBufferSize));
    PG_p pg;
    const FwVersion v = args.version.value_or(FwVersion{});
    pg.PGParam_Decode_Buf(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                          static_cast<std::int32_t>(bytes.size()), &v.a, &v.b, &v.c);
    if (pg.decoded().empty()) {
        context.report(args.file + ": holds no parameter element");
        return kExitUsage;
    }
    print_items(context, pg.decoded());
    return kExitOk;
}

} // namespace

std::vector<OptionSpec> pg_option_specs() {
    return {
        {kFwVersionOption, "a.b.c",
         "the firmware version the page is for: it decides the SERIAL and PRODUCT widths, as "
         "on a device (default 0.0.0)"},
        {kOutOption, "FILE",
         "encode only: where the page goes (default: the configuration file's name with "
         "\".pg\", in the working directory)"},
    };
}

int run_pg(CommandContext& context) {
    const std::vector<std::string>& args = context.options.args;
    const bool encoding = !args.empty() && args[0] == "encode";
    if (args.empty() || (!encoding && args[0] != "decode")) {
        context.report(kUsage);
        return kExitUsage;
    }
    PgArgs parsed;
    std::string error;
    if (!parse_args(context.options.command_options, args, encoding, &parsed, &error)) {
        context.report(error);
        return kExitUsage;
    }
    return encoding ? encode(context, parsed) : decode(context, parsed);
}
