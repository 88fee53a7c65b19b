#include "replay.h"

#include <algorithm>
#include <cmath>

namespace va {

namespace {

constexpr std::uint64_t kMinPassUs = 1000;

std::uint16_t addCounts(std::uint16_t count, std::uint64_t more)
{
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(count + more, kMaxCount));
}

} // namespace

ReplayBus::ReplayBus(const std::string &path, const TraceSummary &summary, ReplayOptions options)
    : options_(options), lastOffsetUs_(summary.lastOffsetUs),
      passUs_(std::max(summary.lastOffsetUs + summary.secondOffsetUs, kMinPassUs))
{
    readable_ = reader_.open(path);
}

std::vector<Record> ReplayBus::records(Millis elapsed, const Acceptance &acceptance,
                                       std::size_t limit)
{
    const auto untilUs = static_cast<std::uint64_t>(
        std::floor(static_cast<double>(elapsed) * 1000.0 * options_.speed));
    if (stale_ || acceptance != acceptance_ || limit != limit_ || untilUs < positionUs_) {
        acceptance_ = acceptance;
        limit_ = limit;
        startOver();
    }
    advance(untilUs);

    std::vector<Record> out;
    out.reserve(held_.size());
    for (const auto &[id, record] : held_) {
        out.push_back(record);
    }
    return out;
}

void ReplayBus::startOver()
{
    stale_ = false;
    ended_ = !readable_ || !reader_.rewind();
    positionUs_ = 0;
    passStartUs_ = 0;
    passes_ = 0;
    passHadFrames_ = false;
    next_.reset();
    held_.clear();
    perPass_.reset();
}

void ReplayBus::advance(std::uint64_t untilUs)
{
    while (next_ || readNext(untilUs)) {
        if (next_->atUs > untilUs) {
            break;
        }
        receive(next_->frame);
        next_.reset();
    }
    positionUs_ = untilUs;
}

bool ReplayBus::readNext(std::uint64_t untilUs)
{
    if (ended_) {
        return false;
    }
    TraceFrame frame;
    // A line that no longer reads (the file changed since it was checked) ends the pass.
    if (reader_.next(frame) != TraceReader::Status::Frame) {
        if (!options_.loop || !passHadFrames_) {
            ended_ = true; // the bus goes quiet; the counts stay as they are
            return false;
        }
        if (++passes_ == 1) {
            perPass_.emplace();
            for (const auto &[id, record] : held_) {
                (*perPass_)[id] = record.count;
            }
        }
        passStartUs_ += passUs_;
        skipWholePasses(untilUs);
        passHadFrames_ = false;
        if (!reader_.rewind() || reader_.next(frame) != TraceReader::Status::Frame) {
            ended_ = true;
            return false;
        }
    }
    passHadFrames_ = true;
    next_ = Pending{frame, passStartUs_ + frame.offsetUs};
    return true;
}

// Passes that end before `untilUs` all add the same counts and leave the same last frames, so
// a search that has fallen far behind (no host polled for a while) need not read them.
void ReplayBus::skipWholePasses(std::uint64_t untilUs)
{
    if (!perPass_ || untilUs < passStartUs_ + lastOffsetUs_) {
        return;
    }
    const std::uint64_t whole = (untilUs - passStartUs_ - lastOffsetUs_) / passUs_ + 1;
    for (auto &[id, record] : held_) {
        const auto added = perPass_->find(id);
        if (added != perPass_->end()) {
            record.count = addCounts(record.count, added->second * whole);
        }
    }
    passStartUs_ += whole * passUs_;
    passes_ += whole;
}

void ReplayBus::receive(const TraceFrame &frame)
{
    if (frame.extended != acceptance_.extended || frame.id < acceptance_.min ||
        frame.id > acceptance_.max || limit_ == 0) {
        return;
    }
    auto it = held_.find(frame.id);
    if (it == held_.end()) {
        if (held_.size() == limit_) {
            const auto highest = std::prev(held_.end());
            if (frame.id > highest->first) {
                return;
            }
            held_.erase(highest);
        }
        it = held_.emplace(frame.id, Record{frame.id, 0, 0, {}, 0}).first;
    }
    Record &record = it->second;
    record.rtr = frame.remote ? 1 : 0;
    record.len = frame.len;
    record.data = frame.data;
    record.count = addCounts(record.count, 1);
}

} // namespace va
