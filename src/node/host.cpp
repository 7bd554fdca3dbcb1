// What this process can see of its host.
#include "node/host.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>

namespace {

// FNV-1a over an address's bytes.
std::uint64_t hashed(const unsigned char *bytes, std::size_t size) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (std::size_t at = 0; at < size; ++at) {
    hash = (hash ^ bytes[at]) * 1099511628211ULL;
  }
  return hash;
}

} // namespace

std::string host_name() {
  std::array<char, 64> name{};
  gethostname(name.data(), name.size() - 1);
  return name.data();
}

void read_host(NodeFacts &facts) {
  set_text(facts.host, host_name());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    write_cpu_list(set, facts.cpus);
  }
  ifaddrs *all = nullptr;
  if (getifaddrs(&all) != 0) {
    return;
  }
  for (const ifaddrs *at = all; at != nullptr; at = at->ifa_next) {
    const sockaddr *address = at->ifa_addr;
    if (address == nullptr || (at->ifa_flags & IFF_LOOPBACK) != 0 ||
        (address->sa_family != AF_INET && address->sa_family != AF_INET6)) {
      continue;
    }
    const bool v4 = address->sa_family == AF_INET;
    sockaddr_in as_v4{};
    sockaddr_in6 as_v6{};
    std::memcpy(v4 ? static_cast<void *>(&as_v4) : &as_v6, address,
                v4 ? sizeof as_v4 : sizeof as_v6);
    const void *bytes = v4 ? static_cast<const void *>(&as_v4.sin_addr) : &as_v6.sin6_addr;
    // Link-local IPv6 addresses come and go with every virtual interface (a container's veth).
    if (!v4 && IN6_IS_ADDR_LINKLOCAL(&as_v6.sin6_addr)) {
      continue;
    }
    // A sum, so that the order in which the interfaces are listed does not count.
    facts.host_id += hashed(static_cast<const unsigned char *>(bytes), v4 ? 4 : 16);
    if (facts.address[0] == '\0' || (v4 && std::strchr(facts.address.data(), ':') != nullptr)) {
      std::array<char, INET6_ADDRSTRLEN> text{};
      inet_ntop(address->sa_family, bytes, text.data(), text.size());
      set_text(facts.address, text.data());
    }
  }
  freeifaddrs(all);
}

std::int64_t wall_clock_us() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
}
