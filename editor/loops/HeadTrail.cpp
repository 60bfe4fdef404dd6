/*
 * Turns a head's successive positions into a spray of particles left behind it. Each update
 * smooths a velocity from the change in position, lets the emitter shed particles along the
 * stretch just travelled, then steps the whole particle system. Velocity tracker and emitter each
 * keep their own last position, and a reset clears both along with the particles.
 */
#include "editor/loops/HeadTrail.h"

#include <cmath>

void TrailEmitter::emit(juce::Point<float> position, float vx, float vy, float dtSeconds, ParticleSystem& particles,
                        juce::Random& random)
{
    if (!(dtSeconds > 0.0f))
        return;
    if (!hasLast) {
        lastX = position.x;
        lastY = position.y;
        hasLast = true;
    }
    const float speed = std::hypot(vx, vy);
    if (speed >= settings.minSpeed) {
        // The fraction of a particle left over is carried between calls: at 110 px/s with the
        // defaults, 0.05 s adds 0.4, so the third call sheds one and keeps 0.2.
        accumulator += (speed - settings.minSpeed) * settings.spawnPerPixel * dtSeconds;
        const int n = static_cast<int>(std::floor(accumulator));
        if (n > 0) {
            accumulator -= static_cast<float>(n);
            // Straight back from the motion; each particle turns off it by up to the spread.
            const float ox = -vx / speed;
            const float oy = -vy / speed;
            for (int i = 0; i < n; ++i) {
                const float r1 = random.nextFloat();
                const float r2 = random.nextFloat();
                const float r3 = random.nextFloat();
                // Spreads the batch over the stretch, one random place per equal slice: with n =
                // 4, particle 2 lands between 0.5 and 0.75.
                const float along = (r1 + static_cast<float>(i)) / static_cast<float>(n);
                const float a = r2 * 2.0f * settings.spreadRadians - settings.spreadRadians;
                const float s = settings.speedMin + r3 * (settings.speedMax - settings.speedMin);
                const float ca = std::cos(a);
                const float sa = std::sin(a);
                Particle p;
                p.x = lastX + (position.x - lastX) * along;
                p.y = lastY + (position.y - lastY) * along;
                p.vx = settings.velocityInherit * vx + s * (ca * ox - sa * oy);
                p.vy = settings.velocityInherit * vy + s * (sa * ox + ca * oy);
                p.life = 1.0f;
                particles.spawn(p);
            }
        }
    }
    // Moved on even when nothing was shed, so a later batch never reaches back over the slow
    // stretch.
    lastX = position.x;
    lastY = position.y;
}

void HeadTrail::update(juce::Point<float> position, float dtSeconds)
{
    // With no earlier position, or too short a time to divide by, the velocity restarts from zero.
    if (!velocity.valid || dtSeconds <= 0.000001f) {
        velocity = {position.x, position.y, 0.0f, 0.0f, true};
    } else {
        velocity.vx = 0.72f * velocity.vx + 0.28f * (position.x - velocity.lastX) / dtSeconds;
        velocity.vy = 0.72f * velocity.vy + 0.28f * (position.y - velocity.lastY) / dtSeconds;
        velocity.lastX = position.x;
        velocity.lastY = position.y;
    }
    emitter.emit(position, velocity.vx, velocity.vy, dtSeconds, particles, juce::Random::getSystemRandom());
    particles.step(dtSeconds);
}

void HeadTrail::reset()
{
    velocity = {};
    emitter.accumulator = 0.0f;
    emitter.lastX = 0.0f;
    emitter.lastY = 0.0f;
    emitter.hasLast = false;
    particles.clear();
}
