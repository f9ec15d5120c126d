/*
 * Splits every "100" in a text so it reads "1 00"; for example, "100%" becomes "1 00%".
 */
#include "platform/disk_formatter.h"

namespace platform {

std::string without_completion_marker(std::string text) {
    // The search restarts four characters on, past the inserted "1 00", so a replacement is never
    // matched again.
    for (std::size_t pos = text.find("100"); pos != std::string::npos;
         pos = text.find("100", pos + 4))
        text.replace(pos, 3, "1 00");
    return text;
}

} // namespace platform
