// What a reachability check may contact, and the name lookup bounded by the check's time
// limit. Shared by both platforms: getaddrinfo and its address records are the same on both.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "orvanlink/launcher/host.hpp"
#include "reach.hpp"

namespace orvanlink::app::detail {

namespace {

constexpr std::chrono::milliseconds kLookupSlice{50};

// One lookup's state, shared by the thread that runs it and the check that waits for it;
// whichever lets go last frees the answer.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  addrinfo* list = nullptr;
  ~Lookup() {
    if (list != nullptr) ::freeaddrinfo(list);
  }
};

}  // namespace

std::shared_ptr<const addrinfo> resolveWithin(const std::string& host, uint16_t port,
                                              std::chrono::steady_clock::time_point deadline,
                                              const std::atomic<bool>& cancel) {
  // No time left: no lookup is started at all.
  if (cancel || std::chrono::steady_clock::now() >= deadline) return nullptr;
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, service = std::to_string(port)] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_NUMERICSERV;
      addrinfo* found = nullptr;
      if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) found = nullptr;
      std::lock_guard lock(lookup->mu);
      lookup->list = found;
      lookup->done = true;
      lookup->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;  // no thread to spare: the check counts as not answering
  }
  std::unique_lock lock(lookup->mu);
  while (!lookup->done) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || cancel) return nullptr;  // the thread ends and frees alone
    lookup->cv.wait_for(lock, std::min(left, kLookupSlice));
  }
  if (lookup->list == nullptr) return nullptr;
  return std::shared_ptr<const addrinfo>(lookup, lookup->list);
}

bool mayContact(const addrinfo& ai) {
  launcher::AddressScope scope = launcher::AddressScope::Unspecified;
  if (ai.ai_family == AF_INET && ai.ai_addrlen >= sizeof(sockaddr_in)) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(ai.ai_addr);
    scope = launcher::addressScope(reinterpret_cast<const unsigned char*>(&a->sin_addr), 4);
  } else if (ai.ai_family == AF_INET6 && ai.ai_addrlen >= sizeof(sockaddr_in6)) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(ai.ai_addr);
    scope = launcher::addressScope(reinterpret_cast<const unsigned char*>(&a->sin6_addr), 16);
  }
  if (loopbackOnly()) return scope == launcher::AddressScope::Loopback;
  return scope == launcher::AddressScope::Ordinary;
}

}  // namespace orvanlink::app::detail
