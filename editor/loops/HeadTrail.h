#pragma once
// The trail of fading particles behind one moving head of a loop ring.
//
// The trail follows the head's position (in the loop area's coordinates, so
// particles stay where they were born when the ring is dragged), estimates its
// velocity, and sheds particles backwards at a rate that grows with the speed
// above minSpeed. Message thread only.

#include "editor/loops/ParticleSystem.h"

#include <juce_core/juce_core.h>

struct VelocityTracker {
    float lastX = 0.0f, lastY = 0.0f;
    float vx = 0.0f, vy = 0.0f;
    bool valid = false;
};

struct TrailEmitterSettings {
    float minSpeed = 10.0f;      // px/s below which nothing is shed
    float spawnPerPixel = 0.08f; // particles per pixel of travel above minSpeed
    float spreadRadians = 0.55f; // half-angle of the spray around straight back
    float speedMin = 20.0f;      // px/s of a new particle
    float speedMax = 70.0f;
    float velocityInherit = 0.06f; // share of the head's velocity it keeps
};

inline constexpr TrailEmitterSettings trailEmitterDefaults{};

struct TrailEmitter {
    TrailEmitterSettings settings = trailEmitterDefaults;
    float accumulator = 0.0f;
    float lastX = 0.0f, lastY = 0.0f;
    bool hasLast = false;

    void emit(juce::Point<float> position, float vx, float vy, float dtSeconds, ParticleSystem& particles,
              juce::Random& random);
};

class HeadTrail {
public:
    static constexpr std::size_t kCapacity = 1024;

    void update(juce::Point<float> position, float dtSeconds);
    void reset();
    void paint(juce::Graphics& g, juce::Colour colour, juce::Point<float> origin,
               const SoftwareTarget* pixels = nullptr) const
    {
        particles.paint(g, colour, origin, pixels);
    }

    juce::Rectangle<int> getPaintBounds() const { return particles.getPaintBounds(); }

    const VelocityTracker& getVelocity() const { return velocity; }
    const ParticleSystem& getParticles() const { return particles; }

private:
    VelocityTracker velocity;
    ParticleSystem particles{kCapacity};
    TrailEmitter emitter;
};
