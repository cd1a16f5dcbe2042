#pragma once

#include <string>

namespace sorafumi::speech {

// Where the engine is built in variants for every x86-64 processor, its backends are libraries
// of their own (the CPU variants, the GPU backend) that the program loads before the engine
// runs: from the folder beside the program where an installation puts them
// (<prefix>/lib/sorafumi/engine), else from where the build made them. Of the CPU variants, the
// engine takes the best one this processor can run. Elsewhere the backends are part of the
// program and this does nothing. Safe to call many times, from any thread; loads once.
void loadEngineBackends();

// loadEngineBackends(), then throws a Failure naming the folder when no CPU backend could be
// loaded from it (an installation missing its libraries, a processor older than every variant).
void requireEngineBackends();

// The CPU variant the engine runs on, named by the widest instructions it uses: "AVX-512",
// "AVX2", "AVX", "SSE4.2" or "x86-64"; empty where the engine is built for one kind of
// processor only, or when no variant could be loaded.
std::string cpuVariant();

}  // namespace sorafumi::speech
