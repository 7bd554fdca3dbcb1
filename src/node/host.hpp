#pragma once
// What this process can see of its host: its name, its CPUs, its network addresses, the time.

#include "core/facts.hpp"

#include <cstdint>
#include <string>

/// This host's name, as gethostname gives it (cut to 63 bytes).
std::string host_name();

/// Writes what this process sees of its host into `facts`: its host's name, the CPUs it may run
/// on (its affinity mask), its host's first network address but loopback, and a hash of every
/// such address (IPv4 and IPv6), by which two hosts of one name, or one host under two names,
/// are told apart; 0 for a host that has none.
void read_host(NodeFacts &facts);

/// Microseconds since 1970, on the wall clock.
std::int64_t wall_clock_us();
