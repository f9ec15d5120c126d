// TCG method status texts.
#include "opal_func.h"

#include "lib_log.h"

namespace {

struct StatusText {
    int code;
    const char* text;
};

// The codes of the TCG Core method status list the drives answer with.
constexpr StatusText kStatusTexts[] = {
    {1, "Not have authorization."},
    {3, "SP is busy."},
    {4, "SP in fail life cycle state."},
    {5, "SP in IssuedDisabled state."},
    {6, "SP in Frozen state"},
    {7, "No concurrent sessions available."},
    {8, "Object's uniqueness conflict."},
    {9, "Insufficient space."},
    {10, "Insufficient rows."},
    {12, "Invalid parameter."},
    {15, "TPer malfunction."},
    {16, "Transaction failure."},
    {17, "Response overflow."},
    {18, "Authority locked out."},
    {63, "Failed."},
};

} // namespace

const char* opal_method_status_text(int code) {
    for (const StatusText& s : kStatusTexts)
        if (s.code == code)
            return s.text;
    return nullptr;
}

void print_opal_method_status_code_msg(int code) {
    if (const char* text = opal_method_status_text(code)) {
        LIB_LOG(LOG_CRITICAL, "Failed. %s", text);
        return;
    }
    // Drives may answer codes newer than this table; the number still tells what happened.
    const std::string unknown = "Unknown method status code " + std::to_string(code) + ".";
    LIB_LOG(LOG_CRITICAL, "Failed. %s", unknown.c_str());
}
