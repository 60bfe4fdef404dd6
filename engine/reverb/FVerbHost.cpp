/*
 * Runs the float plate reverb on double-precision blocks. prepare creates the reverb on its first
 * call and has to come first: until then the setters do nothing and process returns true without
 * touching the outputs. The setters write straight into the reverb's parameter floats, so they
 * belong between process calls. process narrows the input into owned float buffers, runs compute,
 * and checks each sample while widening it back.
 */
#include "engine/reverb/FVerbHost.h"

#include <algorithm>
#include <cmath>

namespace yemt {

void FVerbHost::prepare(double sampleRate, std::uint32_t maxBlockFrames)
{
    if (!reverb_)
        reverb_ = std::make_unique<FVerbDSP>();
    // The cap keeps the conversion to int defined for huge rates; zero, negative and NaN rates
    // fail the comparison and become 48000.
    const int rate = sampleRate > 0.0 ? int(std::min(sampleRate, 2147483647.0)) : 48000;
    reverb_->init(rate);
    auto& p = reverb_->parameters();
    p.predelayMs = 150.0f;
    p.decayPercent = 82.0f;
    p.tailDensityPercent = 80.0f;
    p.inputDiffusion1Percent = 70.0f;
    p.inputDiffusion2Percent = 75.0f;
    if (maxBlockFrames > 0)
        ensureCapacity(maxBlockFrames);
}

void FVerbHost::clear()
{
    if (reverb_)
        reverb_->instanceClear();
}

void FVerbHost::setPredelay(double ms)
{
    if (reverb_)
        reverb_->parameters().predelayMs = float(ms);
}

void FVerbHost::setInputAmount(double percent)
{
    if (reverb_)
        reverb_->parameters().inputAmountPercent = float(std::min(std::max(percent, 0.0), 100.0));
}

void FVerbHost::setInputLowpass(double hz)
{
    if (reverb_)
        reverb_->parameters().inputLowpassHz = float(hz);
}

void FVerbHost::setInputHighpass(double hz)
{
    if (reverb_)
        reverb_->parameters().inputHighpassHz = float(hz);
}

void FVerbHost::setDamping(double hz)
{
    if (reverb_)
        reverb_->parameters().dampingHz = float(hz);
}

void FVerbHost::setModFrequency(double hz)
{
    if (reverb_)
        reverb_->parameters().modFrequencyHz = float(hz);
}

void FVerbHost::setModDepth(double ms)
{
    if (reverb_)
        reverb_->parameters().modDepthMs = float(ms);
}

void FVerbHost::ensureCapacity(std::uint32_t frames)
{
    // Buffers only grow, so blocks no longer than the largest so far allocate nothing.
    if (inputLeft_.size() >= frames)
        return;
    for (auto* v : {&inputLeft_, &inputRight_, &outputLeft_, &outputRight_})
        v->resize(frames);
    // resize may move the storage, so the pointers handed to compute are taken again.
    inputs_[0] = inputLeft_.data();
    inputs_[1] = inputRight_.data();
    outputs_[0] = outputLeft_.data();
    outputs_[1] = outputRight_.data();
}

bool FVerbHost::process(const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                        std::uint32_t frames)
{
    if (!reverb_ || frames == 0)
        return true;
    ensureCapacity(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        inputLeft_[i] = float(inLeft[i]);
        inputRight_[i] = float(inRight[i]);
    }
    reverb_->compute(int(frames), inputs_, outputs_);

    bool finite = true;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float l = outputLeft_[i];
        const float r = outputRight_[i];
        finite = finite && std::isfinite(l) && std::isfinite(r);
        outLeft[i] = double(l);
        outRight[i] = double(r);
    }
    if (finite)
        return true;
    // Bad values would keep circulating through the feedback paths, so the state is cleared; the
    // outputs already hold this block's samples and are overwritten whole.
    reverb_->instanceClear();
    std::fill(outLeft, outLeft + frames, 0.0);
    std::fill(outRight, outRight + frames, 0.0);
    return false;
}

bool FVerbHost::clearSignalStep(std::size_t maxFloats)
{
    return reverb_ ? reverb_->clearSignalStep(maxFloats) : true;
}

void FVerbHost::clearSignal()
{
    if (reverb_)
        reverb_->clearSignal();
}

} // namespace yemt
