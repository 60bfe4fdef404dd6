#pragma once
// The engine's per-sample reference rendering, for tests and measurements: while
// on, every stage that has a block or vector form (play heads read block by block,
// the tape stage's vector saturations) renders sample by sample through the plain
// scalar code instead, so the fast paths can be checked against it.
//
// Threads: any; a render picks the setting up at its next block (or stage).

namespace yemt {

void useReferenceRendering(bool on);
bool referenceRendering();

// While on, every vector path runs its narrow (SSE2) form, as on a processor
// without AVX: the fallback can be checked on any machine.
void useNarrowVectors(bool on);

} // namespace yemt
