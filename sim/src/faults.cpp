/*
 * Decides which simulated failure, if any, a pass-through request or a bridge restart meets.
 * FaultTable first checks its scripted faults in insertion order. Only when none applies does it
 * roll per-kind random rates with its own seeded engine. Every fault it hands out is tallied by
 * kind in given_. Each public FaultTable method holds the single mutex for its whole body, and the
 * *_locked helpers expect it held.
 */
#include "sim/faults.h"

#include "inquiry.h"
#include "vendor_cdb.h"

#include <iterator>

namespace sim {
namespace {

// The copy is taken before the count drops, so the caller sees the old count. kAlways entries stay
// for good. Any other entry is erased once its count reaches zero or below, so a count of 0 or 1
// gives one use.
template <typename T> std::optional<T> consume(std::vector<T>& list, std::size_t i) {
    T picked = list[i];
    if (list[i].count != kAlways && --list[i].count <= 0)
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    return picked;
}

// NoAnswer, and any value not named in the switch, counts as a hang.
FaultKind kind_of(Fault::Effect effect) {
    switch (effect) {
    case Fault::Effect::SystemError:
        return FaultKind::Io;
    case Fault::Effect::CheckCondition:
        return FaultKind::Sense;
    case Fault::Effect::CorruptData:
        return FaultKind::Flip;
    case Fault::Effect::NoAnswer:
        break;
    }
    return FaultKind::Hang;
}

// What a real bridge answers when it is having a bad moment.
constexpr std::uint32_t kRandomSystemErrors[] = {platform::error::kGenFailure,
                                                 platform::error::kIoDevice};
constexpr Sense kRandomSenses[] = {sense::kNotReady, sense::kInvalidFieldInCdb,
                                   Sense{0x06, 0x29, 0x00} /* power on or reset */,
                                   Sense{0x03, 0x11, 0x00} /* unrecovered read error */};
constexpr BootMode kBootModes[] = {BootMode::Rom, BootMode::Golden, BootMode::Flash};

} // namespace

// Any value not named in the switch falls through to "bootmode".
const char* fault_kind_name(FaultKind kind) {
    switch (kind) {
    case FaultKind::Io:
        return "io";
    case FaultKind::Sense:
        return "sense";
    case FaultKind::Flip:
        return "flip";
    case FaultKind::Hang:
        return "hang";
    case FaultKind::NoReturn:
        return "noreturn";
    case FaultKind::BootMode:
        break;
    }
    return "bootmode";
}

bool FaultRates::any() const {
    for (double r : rate)
        if (r > 0)
            return true;
    return false;
}

std::uint64_t FaultCounts::total() const {
    std::uint64_t sum = 0;
    for (std::uint64_t c : count)
        sum += c;
    return sum;
}

FaultCounts& FaultCounts::operator+=(const FaultCounts& other) {
    for (std::size_t i = 0; i < kFaultKindCount; ++i)
        count[i] += other.count[i];
    return *this;
}

// Lists every kind, zeros included, as name-and-count pairs joined by commas; a pair reads like
// "flip 3".
std::string FaultCounts::text() const {
    std::string out;
    for (std::size_t i = 0; i < kFaultKindCount; ++i) {
        if (i)
            out += ", ";
        out += fault_kind_name(static_cast<FaultKind>(i));
        out += ' ';
        out += std::to_string(count[i]);
    }
    return out;
}

FaultMatch FaultMatch::inquiry() {
    FaultMatch m;
    m.opcode = kOpInquiry;
    return m;
}

FaultMatch FaultMatch::vendor(std::uint8_t opcode, std::uint8_t command) {
    FaultMatch m;
    m.opcode = opcode;
    m.command = command;
    return m;
}

// Unset fields match anything. Setting any of command, sub_command, address or length requires a
// CDB of the vendor length, so such a rule never matches a request with another CDB length.
bool FaultMatch::matches(const platform::PassThroughRequest& req) const {
    if (opcode && req.cdb[0] != *opcode)
        return false;
    const bool vendor = req.cdb_length == vendor_cdb::kCdbLength;
    if (command && (!vendor || req.cdb[vendor_cdb::kCommand] != *command))
        return false;
    if (sub_command && (!vendor || req.cdb[vendor_cdb::kSubCommand] != *sub_command))
        return false;
    if (address && (!vendor || vendor_cdb::le32(req.cdb + vendor_cdb::kAddress) != *address))
        return false;
    if (length && (!vendor || vendor_cdb::le32(req.cdb + vendor_cdb::kLength) != *length))
        return false;
    return true;
}

Fault Fault::system_error_on(FaultMatch m, std::uint32_t error, int count) {
    Fault f;
    f.match = m;
    f.effect = Effect::SystemError;
    f.system_error = error;
    f.count = count;
    return f;
}

Fault Fault::check_condition_on(FaultMatch m, Sense s, int count) {
    Fault f;
    f.match = m;
    f.effect = Effect::CheckCondition;
    f.sense = s;
    f.count = count;
    return f;
}

Fault Fault::corrupt_data_on(FaultMatch m, int count, std::optional<std::uint32_t> flip_at) {
    Fault f;
    f.match = m;
    f.effect = Effect::CorruptData;
    f.count = count;
    f.flip_at = flip_at;
    return f;
}

Fault Fault::no_answer_on(FaultMatch m, int count) {
    Fault f;
    f.match = m;
    f.effect = Effect::NoAnswer;
    f.count = count;
    return f;
}

void FaultTable::add(const Fault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(fault);
}

void FaultTable::add(const RestartFault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    restart_faults_.push_back(fault);
}

// The given_ tallies and the random engine's state are left as they are.
void FaultTable::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
    restart_faults_.clear();
    rates_ = FaultRates{};
}

// Reseeding makes random faults repeat for the same seed and the same sequence of calls.
void FaultTable::set_random(const FaultRates& rates, std::uint64_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    rates_ = rates;
    random_.seed(seed);
}

FaultCounts FaultTable::given() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return given_;
}

// A zero or negative rate returns before drawing, so a disabled kind does not advance the engine.
bool FaultTable::chance_locked(FaultKind kind) {
    const double rate = rates_[kind];
    if (rate <= 0)
        return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < rate;
}

// Kinds are tried in a fixed order (hang, io, sense, then flip) and the first hit wins, so later
// kinds fire less often than their rate. With hang and io both at 0.1, io comes out on about 9
// percent of requests. Each random fault matches anything and lasts one use.
std::optional<Fault> FaultTable::roll_locked(const platform::PassThroughRequest& req) {
    if (!rates_.any())
        return std::nullopt;
    const FaultMatch any;
    if (chance_locked(FaultKind::Hang))
        return Fault::no_answer_on(any, 1);
    if (chance_locked(FaultKind::Io))
        return Fault::system_error_on(
            any, kRandomSystemErrors[random_() % std::size(kRandomSystemErrors)]);
    if (chance_locked(FaultKind::Sense))
        return Fault::check_condition_on(any, kRandomSenses[random_() % std::size(kRandomSenses)]);
    // Only data that comes back can come back wrong.
    // Anywhere in it: a wire does not pick the middle byte, and two bad reads rarely agree.
    if (req.direction == 1 && req.length > 0 && chance_locked(FaultKind::Flip))
        return Fault::corrupt_data_on(any, 1, static_cast<std::uint32_t>(random_() % req.length));
    return std::nullopt;
}

std::optional<RestartFault> FaultTable::roll_restart_locked() {
    if (chance_locked(FaultKind::NoReturn))
        return RestartFault{RestartFault::Effect::StayAway};
    if (chance_locked(FaultKind::BootMode))
        return RestartFault{RestartFault::Effect::BootAs,
                            kBootModes[random_() % std::size(kBootModes)]};
    return std::nullopt;
}

// Scripted faults win: the first match in insertion order is consumed and the random roll is
// skipped. Either way, the chosen fault's kind is counted.
std::optional<Fault> FaultTable::take(const platform::PassThroughRequest& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Fault> fault;
    for (std::size_t i = 0; i < faults_.size() && !fault; ++i)
        if (faults_[i].match.matches(req))
            fault = consume(faults_, i);
    if (!fault)
        fault = roll_locked(req);
    if (fault)
        count_locked(kind_of(fault->effect));
    return fault;
}

std::optional<RestartFault> FaultTable::take_restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Scripted restart faults have no match rule and are taken from the front in order. Random
    // restart faults are rolled only once that list is empty.
    std::optional<RestartFault> fault =
        restart_faults_.empty() ? roll_restart_locked() : consume(restart_faults_, 0);
    if (fault)
        count_locked(fault->effect == RestartFault::Effect::StayAway ? FaultKind::NoReturn
                                                                     : FaultKind::BootMode);
    return fault;
}

} // namespace sim
