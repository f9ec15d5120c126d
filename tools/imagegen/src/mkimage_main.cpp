// kvl-mkimage: writes a firmware, golden or LED image for a chip series.
//
//   kvl-mkimage firmware --series N [--golden] [--layout code-only|with-signature]
//                        [--version A.B.C] [--date YYYYMMDD] [--code-length BYTES] [--seed N] OUT
//   kvl-mkimage led [--address ADDR] [--first BYTES] [--second BYTES] [--seed N] OUT
//
// Numbers take decimal or 0x-prefixed hex. Exit codes: 0 written, 1 cannot write, 2 usage.

#include "imagegen/image_builder.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Every usage error leads to exit code 2, so callers can tell bad arguments (2) from a failed
// write (1).
int usage(const char* why) {
    std::fprintf(stderr,
                 "kvl-mkimage: %s\n"
                 "usage: kvl-mkimage firmware --series N [--golden] "
                 "[--layout code-only|with-signature] [--version A.B.C] [--date YYYYMMDD] "
                 "[--code-length BYTES] [--seed N] OUT\n"
                 "       kvl-mkimage led [--address ADDR] [--first BYTES] [--second BYTES] "
                 "[--seed N] OUT\n",
                 why);
    return 2;
}

bool parse_number(const std::string& text, std::uint32_t* value) {
    // strtoull on an empty string returns 0 with end at the terminator, so without this check ""
    // would parse as zero.
    if (text.empty())
        return false;
    char* end = nullptr;
    // Base 0 takes decimal, 0x hex and, by the same rule, a leading 0 as octal: "010" is 8, and
    // "08" is rejected because parsing stops at the 8.
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Trailing text and values above 32 bits fail: "12k" and "0x100000000" are both rejected. A
    // minus sign wraps "-1" to the largest unsigned long long, so it fails too.
    if (*end != '\0' || v > 0xFFFFFFFFull)
        return false;
    *value = static_cast<std::uint32_t>(v);
    return true;
}

bool parse_layout(const std::string& text, imagegen::ImageLayout* layout) {
    if (text == "code-only")
        *layout = imagegen::ImageLayout::CodeOnly;
    else if (text == "with-signature")
        *layout = imagegen::ImageLayout::WithSignature;
    else
        return false;
    return true;
}

bool parse_version(const std::string& text, FwVersionRecord* version) {
    unsigned a = 0, b = 0, c = 0;
    char tail = 0;
    // The trailing %c catches extra text: "1.2.3" gives 3, "1.2.3x" gives 4 and "1.2" gives 2, so
    // only an exact A.B.C passes.
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3)
        return false;
    version->major = a;
    version->minor = b;
    version->third = c;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The program name is left out, so args[0] is the mode word.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || (args[0] != "firmware" && args[0] != "led"))
        return usage("say firmware or led");
    const bool firmware = args[0] == "firmware";

    imagegen::FirmwareImageSpec fw;
    imagegen::LedImageSpec led;
    std::string out;
    bool series_given = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A value-taking option is matched only when another argument follows. Otherwise control
        // reaches the missing-value branch.
        const bool has_value = i + 1 < args.size();
        std::uint32_t n = 0;
        // --golden takes no value, so it must be matched before the generic branch, which would
        // consume the next argument as a number.
        if (a == "--golden" && firmware) {
            fw.golden = true;
        } else if (a == "--layout" && firmware && has_value) {
            if (!parse_layout(args[++i], &fw.layout))
                return usage("--layout is code-only or with-signature");
        } else if (a == "--version" && firmware && has_value) {
            if (!parse_version(args[++i], &fw.version))
                return usage("bad --version");
        } else if (a.rfind("--", 0) == 0 && has_value) {
            if (!parse_number(args[++i], &n))
                return usage(("bad number for " + a).c_str());
            if (a == "--series" && firmware) {
                if (n < 1 || n > 11)
                    return usage("--series must be 1 to 11");
                fw.series = static_cast<std::uint8_t>(n);
                series_given = true;
            } else if (a == "--date" && firmware) {
                fw.version.build_date = n;
            } else if (a == "--code-length" && firmware) {
                fw.code_length = n;
            } else if (a == "--address" && !firmware) {
                led.flash_address = n;
            } else if (a == "--first" && !firmware) {
                led.first_length = n;
            } else if (a == "--second" && !firmware) {
                led.second_length = n;
            } else if (a == "--seed") {
                // Only one spec is built, so the seed goes into both.
                fw.seed = led.seed = n;
            } else {
                return usage(("unknown option " + a).c_str());
            }
        } else if (a.rfind("--", 0) == 0) {
            return usage(("unknown option or missing value: " + a).c_str());
        } else if (out.empty()) {
            out = a;
        } else {
            return usage("more than one output file");
        }
    }
    if (out.empty())
        return usage("no output file");
    // Fields not given keep the defaults of their spec types; only the series has no usable
    // default.
    if (firmware && !series_given)
        return usage("--series is required");

    std::vector<std::uint8_t> image;
    try {
        // Builder rejections become usage errors with exit 2. Other exception types are not caught
        // here.
        image = firmware ? imagegen::build_firmware_image(fw) : imagegen::build_led_image(led);
    } catch (const std::invalid_argument& e) {
        return usage(e.what());
    }
    std::string error;
    if (!imagegen::write_image_file(out, image, &error)) {
        std::fprintf(stderr, "kvl-mkimage: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
