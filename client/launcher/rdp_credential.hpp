#pragma once
// The Remote Desktop client signs in with the generic credential "TERMSRV/<host>" of the
// Credential Manager. A launch with a password holds that credential while the client starts and
// connects: the first hold writes it, later holds for the same host write it again (the newest
// launch's user and password), and only the last release deletes it. A credential for that host
// that the user stored themselves is never replaced or deleted; the client then signs in with it.
// Windows only.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvanlink::launcher {

// Before the client starts: store the credential for this launch and count the hold.
void holdRdpCredential(std::string_view host, std::string_view user, std::string_view password);

// Ends one hold of the host's credential once `after` has passed, on a thread of its own (at
// once when `after` is zero); the last hold to end deletes the credential this program stored.
void releaseRdpCredential(std::string host, std::chrono::milliseconds after);

// Holds not yet released, over all hosts (for tests).
size_t heldRdpCredentials();

}  // namespace orvanlink::launcher
