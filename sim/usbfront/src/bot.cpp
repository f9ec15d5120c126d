#include "usbfront/bot.h"

#include <algorithm>
#include <cstring>

namespace usbfront {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::uint8_t kDirectionIn = 0x80;

} // namespace

bool BulkOnlyTarget::on_out(const std::uint8_t* data, std::size_t length) {
    if (out_halted_)
        return false;
    switch (state_) {
    case State::ExpectCbw: {
        // An invalid or not meaningful CBW: stall both endpoints until reset recovery.
        if (length != bot::kCbwLength || le32(data) != bot::kCbwSignature || (data[13] & 0xF0) ||
            data[14] == 0 || data[14] > 16) {
            state_ = State::NeedsReset;
            in_halted_ = out_halted_ = true;
            return false;
        }
        tag_ = le32(data + 4);
        host_length_ = le32(data + 8);
        data_in_ = (data[12] & kDirectionIn) != 0;
        lun_ = data[13] & 0x0F;
        cdb_length_ = data[14];
        std::memset(cdb_, 0, sizeof cdb_);
        std::memcpy(cdb_, data + 15, cdb_length_);
        data_.clear();
        if (host_length_ != 0 && !data_in_) {
            data_.reserve(host_length_);
            state_ = State::DataOut;
            return true;
        }
        run_command();
        return true;
    }
    case State::DataOut: {
        const std::size_t take = std::min<std::size_t>(length, host_length_ - data_.size());
        data_.insert(data_.end(), data, data + take);
        if (data_.size() == host_length_)
            run_command();
        return true;
    }
    case State::DataIn:
    case State::Status:
    case State::NeedsReset:
        // The host sends while the device has something for it: out of step.
        out_halted_ = true;
        return false;
    }
    return false;
}

void BulkOnlyTarget::run_command() {
    const DataDirection expected = target_.direction(cdb_, cdb_length_);
    const bool mismatch = host_length_ != 0 && ((data_in_ && expected == DataDirection::Out) ||
                                                (!data_in_ && expected == DataDirection::In));
    if (mismatch) {
        // Cases 8 and 10: the host and the device disagree on the direction. The data phase
        // moves nothing the device would use; the status says phase error.
        data_.clear();
        device_length_ = 0;
        sent_ = 0;
        csw_status_ = bot::kCswPhaseError;
        residue_ = host_length_;
        state_ = data_in_ ? State::DataIn : State::Status;
        return;
    }
    if (data_in_)
        data_.assign(host_length_, 0);
    const ScsiAnswer answer = target_.execute(lun_, cdb_, cdb_length_, data_in_, data_);
    const std::uint32_t moved = std::min(answer.wanted, host_length_);
    residue_ = host_length_ - moved;
    if (answer.wanted > host_length_)
        csw_status_ = bot::kCswPhaseError; // cases 2, 3, 7 and 13: the device wants more
    else
        csw_status_ = answer.status == 0 ? bot::kCswPassed : bot::kCswFailed;
    if (data_in_ && host_length_ != 0) {
        device_length_ = moved;
        sent_ = 0;
        state_ = State::DataIn;
    } else {
        state_ = State::Status;
    }
}

bool BulkOnlyTarget::on_in(std::size_t max, std::vector<std::uint8_t>* out) {
    out->clear();
    if (in_halted_)
        return false;
    switch (state_) {
    case State::DataIn: {
        if (sent_ == device_length_) {
            // The device has no more and the host still expects data (Di < Hi at a packet
            // boundary, or nothing at all): stall; the status follows once the host clears it.
            state_ = State::Status;
            in_halted_ = true;
            return false;
        }
        const std::size_t n = std::min(max, device_length_ - sent_);
        out->assign(data_.begin() + static_cast<std::ptrdiff_t>(sent_),
                    data_.begin() + static_cast<std::ptrdiff_t>(sent_ + n));
        sent_ += n;
        if (sent_ == device_length_ && (sent_ == host_length_ || n < max))
            state_ = State::Status; // all the host asked for, or a short packet ended the phase
        return true;
    }
    case State::Status: {
        out->resize(bot::kCswLength);
        put_le32(out->data(), bot::kCswSignature);
        put_le32(out->data() + 4, tag_);
        put_le32(out->data() + 8, residue_);
        (*out)[12] = csw_status_;
        state_ = State::ExpectCbw;
        return true;
    }
    case State::ExpectCbw:
    case State::DataOut:
    case State::NeedsReset:
        in_halted_ = true;
        return false;
    }
    return false;
}

void BulkOnlyTarget::reset() {
    state_ = State::ExpectCbw;
    data_.clear();
    device_length_ = sent_ = 0;
}

void BulkOnlyTarget::clear_halt(std::uint8_t ep) {
    // After an invalid CBW the endpoints stay stalled until the reset (BOT 6.6.1).
    if (state_ == State::NeedsReset)
        return;
    if (ep & 0x80)
        in_halted_ = false;
    else
        out_halted_ = false;
}

} // namespace usbfront
