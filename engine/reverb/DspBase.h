#pragma once

// The small plug-in style interface the plate reverb implements: channel
// counts, initialisation in stages, a parameter description for an interface
// builder, metadata and block processing on 32-bit float channel arrays.
// Nothing here allocates on the audio thread; clone() does and is not an
// audio-thread operation.

#include <memory>

namespace yemt {

// Receives the description of a processor's parameters, in order.
class DspUserInterface {
public:
    virtual ~DspUserInterface() = default;
    virtual void openVerticalBox(const char* label) = 0;
    virtual void closeBox() = 0;
    // Metadata about the parameter whose value lives at zone, given before it.
    virtual void declare(float* zone, const char* key, const char* value) = 0;
    virtual void addHorizontalSlider(const char* label, float* zone, float init, float min, float max, float step) = 0;
};

// Receives name/value pairs that describe a processor.
class DspMetadata {
public:
    virtual ~DspMetadata() = default;
    virtual void declare(const char* key, const char* value) = 0;
};

class dsp {
public:
    virtual ~dsp() = default;
    virtual int getNumInputs() = 0;
    virtual int getNumOutputs() = 0;
    virtual void buildUserInterface(DspUserInterface& ui) = 0;
    virtual int getSampleRate() = 0;
    virtual void init(int sampleRate) = 0;
    virtual void instanceInit(int sampleRate) = 0;
    virtual void instanceConstants(int sampleRate) = 0;
    virtual void instanceResetUserInterface() = 0;
    virtual void instanceClear() = 0;
    virtual std::unique_ptr<dsp> clone() = 0;
    virtual void metadata(DspMetadata& m) = 0;
    // The timestamp is not used.
    virtual void compute(double /*timestamp*/, int count, float** inputs, float** outputs)
    {
        compute(count, inputs, outputs);
    }
    virtual void compute(int count, float** inputs, float** outputs) = 0;
};

} // namespace yemt
