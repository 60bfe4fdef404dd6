#pragma once
// HoldActionOverlay: the hold-to-confirm ring of destructive or slow editor
// actions (save a preset, delete or clear a loop, save or load a session).
//
// While its key is held the ring fills clockwise from 12 o'clock over the
// hold's duration, with a verb above and a noun below ("saving" / "presets");
// releasing early cancels. When an action finishes, a short result burst swells
// and fades the ring (in the accent colour after a failure) and throws a spray
// of particles. The editor drives it from its timer and key handling and paints
// it over its children; it is not a component. Message thread only.

#include "editor/loops/ParticleSystem.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>

class HoldActionOverlay {
public:
    // What a check of the hold found.
    enum class Result : std::int32_t { holding = 0, released = 1, completed = 2 };
    static constexpr std::size_t kParticleCapacity = 768;

    void begin(const juce::String& verb, const juce::String& noun, double durationSeconds, const juce::String& key,
               double startSeconds);
    // holding while inactive or still running, released when the key came up
    // (the hold ends empty), completed when the hold ran its full duration (it
    // ends full).
    // A release counts once the key has stayed up for kReleaseGraceSeconds: a
    // held key's auto-repeat comes as a release and a press, and a check that
    // falls between the two must not end the hold.
    Result update(bool held, double nowSeconds);
    static constexpr double kReleaseGraceSeconds = 0.08;
    void showResult(const juce::String& verb, const juce::String& noun, int failed, double durationSeconds,
                    bool spawnParticles);
    // Advances the animations; true while something still moves.
    bool tick(float dtSeconds);
    void setBounds(juce::Rectangle<float> area) { bounds = area; }
    void setScale(float textScale) { scale = juce::jlimit(0.5f, 1.0f, textScale); }
    void paint(juce::Graphics& g, juce::Colour foreground, juce::Colour muted, juce::Colour accent,
               juce::Typeface::Ptr typeface) const;
    juce::Path makeWobblyRingPath(float startAngle, float endAngle, juce::Point<float> centre, float radius) const;
    // Every pixel paint would touch now (the ring with its widest burst and
    // stroke, the two text lines, the spray); empty when it paints nothing.
    // The editor repaints this and the previous frame's area on each tick
    // instead of the whole window.
    juce::Rectangle<int> getPaintBounds() const;

    bool isActive() const { return active; }
    bool isResultActive() const { return resultActive; }
    float getProgress() const { return progress; }
    float getScale() const { return scale; }
    juce::Rectangle<float> getBounds() const { return bounds; }
    const juce::String& getVerb() const { return verb; }
    const juce::String& getNoun() const { return noun; }
    const juce::String& getKey() const { return key; }
    int getResultFailed() const { return resultFailed; }
    float getResultAgeSeconds() const { return resultAgeSeconds; }
    float getResultDurationSeconds() const { return resultDurationSeconds; }
    const ParticleSystem& getParticles() const { return particles; }

    // The result burst's ring at age fraction k (0..1): how far it stands out
    // from the plain radius, its alpha and its stroke width.
    struct BurstLook {
        float radiusOffset;
        float alpha;
        float strokeWidth;
    };
    static BurstLook burstLookAt(float k);

private:
    struct RingGeometry {
        juce::Point<float> centre;
        float radius = 0.0f;
        juce::Rectangle<float> above, below; // the verb's and the noun's lines
    };
    // Where paint draws; none when it draws nothing.
    std::optional<RingGeometry> ringGeometry() const;

    bool active = false;
    juce::String verb, noun, key;
    double startSeconds = 0.0;
    double durationSeconds = 1.0;
    double upSinceSeconds = -1.0; // when the key was first seen up, or -1
    float progress = 0.0f;
    bool resultActive = false;
    juce::String resultVerb, resultNoun;
    int resultFailed = 0;
    float resultDurationSeconds = 0.45f;
    float resultAgeSeconds = 0.0f;
    juce::Rectangle<float> bounds;
    ParticleSystem particles{kParticleCapacity};
    float clockSeconds = 0.0f;
    float seed = 23.0f;
    float scale = 1.0f;
};
