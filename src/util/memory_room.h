#pragma once

#include <cstdint>
#include <optional>

namespace sorafumi::util {

// The bytes of address space this process has mapped now (its VmSize); 0 where the system does
// not say.
int64_t mappedBytes();

// How many more bytes this process may take, as far as anything says: what its address-space and
// data limits (ulimit -v, -d) leave above what it holds, what the memory limit of its control group
// and of every group above it (cgroup v2's memory.max, as docker run --memory and systemd's
// MemoryMax= set, or cgroup v1's memory.limit_in_bytes) leaves above what the group holds, and
// the memory the system has available.
// The fewest of these; nothing when none of them can be read.
std::optional<int64_t> memoryRoom();

// Whether an address-space or data limit binds this process: under one, reservations count
// (thread stacks, the C library's per-thread heaps), not only the memory touched.
bool addressSpaceLimited();

}  // namespace sorafumi::util
