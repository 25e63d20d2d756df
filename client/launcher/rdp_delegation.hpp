#pragma once
// Whether Windows will hand the Remote Desktop client's stored credential to a server that only
// NTLM can authenticate (an address, a computer outside the domain). By default a computer in a
// domain does not: the client then asks for the password, which the user of this program never
// sees. Only the policy "Allow delegating saved credentials with NTLM-only server authentication"
// (Computer Configuration > Administrative Templates > System > Credentials Delegation), with a
// server list that covers TERMSRV/<host>, lets it through.

#include <string>
#include <string_view>
#include <vector>

namespace orvanlink::launcher {

// What decides it on this computer.
struct SavedCredentialDelegation {
  bool domainJoined = false;
  bool ntlmOnlyAllowed = false;              // the policy is enabled
  std::vector<std::string> ntlmOnlyServers;  // its server list ("TERMSRV/*", "TERMSRV/host", ...)
};

// This computer's (Windows: its domain membership and the policy in the registry; elsewhere
// nothing, no client there reads the store).
SavedCredentialDelegation savedCredentialDelegation();

// What the user should know when a launch to `host` (the entry's target, a port perhaps
// included) hands the password through the store: empty, or a note in Indonesian that the client
// will ask for the password and which policy the administrator must allow. Said only for a target
// that is an address, which NTLM alone can authenticate; a name may be a domain computer that
// Kerberos authenticates.
std::string ntlmOnlyDelegationNote(std::string_view host, const SavedCredentialDelegation& d);

}  // namespace orvanlink::launcher
