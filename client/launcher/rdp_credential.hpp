#pragma once
// The Remote Desktop client signs in with the generic credential "TERMSRV/<host>" of the
// Credential Manager. A launch with a password holds that credential while the client starts and
// connects: the first hold writes it, later holds for the same host write it again (the newest
// launch's user and password), and only the last release deletes it. A credential for that host
// that the user stored themselves is never replaced or deleted; the client then signs in with it.
//
// What this program writes lives for the logon session only (CRED_PERSIST_SESSION, never across
// a sign-out or a restart of Windows) and carries its marker with the process that wrote it, so
// that a later start can tell what a run that ended early left behind from what the user stored
// and from what another running copy of the program still holds. Windows only, but for the
// target names.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanlink::launcher {

// The credential names a launch to `host` (the entry's target, a port perhaps included) stores:
// "TERMSRV/<host>" as given, and for a target with a port also "TERMSRV/<host without it>".
// Microsoft does not document which of the two the client reads for "host:port"; reports say it
// drops the port. Both are held and released together, so the client finds the password either
// way.
std::vector<std::string> rdpCredentialTargets(std::string_view host);

// One launch's hold, for its release.
struct RdpHold {
  std::string host;         // empty: nothing held
  uint64_t generation = 0;  // releaseAllRdpCredentials ends every hold of an earlier generation
};

// Before the client starts: store the credential for this launch and count the hold.
RdpHold holdRdpCredential(std::string_view host, std::string_view user, std::string_view password);

// Ends the hold once `after` has passed, on a thread of its own (at once when `after` is zero);
// the last hold of a name to end deletes the credential this program stored there. A hold that
// releaseAllRdpCredentials ended already is not counted again.
void releaseRdpCredential(RdpHold hold, std::chrono::milliseconds after);

// Ends every hold now and deletes the credentials they held (shut-down, sign-out).
void releaseAllRdpCredentials();

// Deletes the "TERMSRV/*" credentials with this program's marker whose process has ended (or
// that carry no process, as earlier versions wrote them). Returns how many went.
std::size_t removeLeftoverRdpCredentials();

// Holds not yet released, over all names (for tests).
size_t heldRdpCredentials();

// The comment that marks a credential as written by the process `pid` that started at
// `startTime` (its creation time, a FILETIME as one number), and the marker it begins with (for
// tests).
std::wstring rdpCredentialComment(unsigned long pid, unsigned long long startTime);
extern const wchar_t kRdpCredentialMarker[];

}  // namespace orvanlink::launcher
