#pragma once

namespace sorafumi::speech {

// Threads for the engine's encoder and decoder: every processor this process may use.
int recognitionThreads();

}  // namespace sorafumi::speech
