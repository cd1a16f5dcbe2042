#pragma once

namespace sorafumi::speech {

// What the recognition of one chunk may use: up to `states` engine states decoding its pieces of
// speech side by side, on `threads` processors in all.
struct DecodingShare {
  int states = 1;
  int threads = 1;
};

}  // namespace sorafumi::speech
