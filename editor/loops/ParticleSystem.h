#pragma once
// A bounded list of fading particles: the trails behind a loop ring's heads
// and the spray of the hold overlay's result burst. Message thread only.
//
// Particles live in the coordinates of whatever they are painted over (the
// loop area for trails), move at a constant velocity and lose 0.8 of life a
// second, so one born with life 1 fades out over 1.25 s. At capacity the
// oldest particle makes room for a new one.

#include "editor/paint/SoftwareTarget.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <vector>

struct Particle {
    float x = 0.0f, y = 0.0f;   // position, pixels
    float vx = 0.0f, vy = 0.0f; // pixels per second
    float life = 1.0f;          // 1 at birth, gone at 0
};

class ParticleSystem {
public:
    static constexpr float kLifeLossPerSecond = 0.8f;

    explicit ParticleSystem(std::size_t capacity) : capacity(capacity) {}

    void spawn(const Particle& particle);
    void step(float dtSeconds);
    // Each particle, oldest first, as a filled 3 x 3 px square whose top-left
    // corner is its position less origin, in colour with alpha = life. The
    // corner is rounded to whole pixels: thousands of particles are painted per
    // frame, and a pixel-aligned square fills a third as many pixels as an
    // anti-aliased one at a fractional position, without blending its edges.
    // pixels, when given, are the pixels g paints into (see SoftwareTarget):
    // the squares are then blended into them directly, with the same result.
    void paint(juce::Graphics& g, juce::Colour colour, juce::Point<float> origin,
               const SoftwareTarget* pixels = nullptr) const;
    void clear() { particles.clear(); }
    // The smallest rectangle holding every square paint would fill (origin 0);
    // empty when there is no particle.
    juce::Rectangle<int> getPaintBounds() const;

    std::size_t size() const { return particles.size(); }
    bool empty() const { return particles.empty(); }
    std::size_t getCapacity() const { return capacity; }
    const Particle& operator[](std::size_t i) const { return particles[i]; }

private:
    std::size_t capacity;
    std::vector<Particle> particles; // oldest first
};
