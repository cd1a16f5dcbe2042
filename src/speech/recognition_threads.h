#pragma once

// Threads for the engine's encoder and decoder: every processor this process may use.
int recognitionThreads();
