#include "editor/loops/ParticleSystem.h"

#include <algorithm>

void ParticleSystem::spawn(const Particle& particle)
{
    if (capacity == 0)
        return;
    if (particles.size() >= capacity)
        particles.erase(particles.begin(),
                        particles.begin() + static_cast<std::ptrdiff_t>(particles.size() - capacity + 1));
    particles.push_back(particle);
}

void ParticleSystem::step(float dtSeconds)
{
    if (!(dtSeconds > 0.0f))
        return;
    const float loss = kLifeLossPerSecond * dtSeconds;
    auto alive = particles.begin();
    for (auto& p : particles) {
        p.x += p.vx * dtSeconds;
        p.y += p.vy * dtSeconds;
        p.life -= loss;
        if (p.life > 0.0f)
            *alive++ = p;
    }
    particles.erase(alive, particles.end());
}

void ParticleSystem::paint(juce::Graphics& g, juce::Colour colour, juce::Point<float> origin) const
{
    for (const auto& p : particles) {
        g.setColour(colour.withAlpha(juce::jlimit(0.0f, 1.0f, p.life)));
        g.fillRect(juce::roundToInt(p.x - origin.x), juce::roundToInt(p.y - origin.y), 3, 3);
    }
}

juce::Rectangle<int> ParticleSystem::getPaintBounds() const
{
    if (particles.empty())
        return {};
    int left = juce::roundToInt(particles.front().x), top = juce::roundToInt(particles.front().y);
    int right = left, bottom = top;
    for (const auto& p : particles) {
        const int x = juce::roundToInt(p.x), y = juce::roundToInt(p.y);
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    return {left, top, right - left + 3, bottom - top + 3};
}
