// Compiled only to make the precompiled header that the processor's and the
// editor's tests reuse; the header is included before this line.
