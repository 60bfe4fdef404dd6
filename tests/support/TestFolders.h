#pragma once

// The source tree the tests were built from (their fixtures) and its build
// folder (what they leave to look at). Defined in one small generated file,
// so that no test source carries an absolute path in its compile command:
// such a path keeps the compiler cache from sharing the object between
// clones, and kept the source out of its folder's unity batches.

namespace yemt::test {

const char* sourceFolder();
const char* buildFolder();

} // namespace yemt::test
