// This computer's domain membership and its policy on saved credentials for servers that only
// NTLM authenticates, read as the Credentials Delegation policy stores them.

#include <windows.h>

#include <lm.h>

#include <string>

#include "orvanlink/common/utf16.hpp"
#include "rdp_delegation.hpp"

namespace orvanlink::launcher {
namespace {

constexpr wchar_t kPolicyKey[] = L"SOFTWARE\\Policies\\Microsoft\\Windows\\CredentialsDelegation";
constexpr wchar_t kNtlmOnly[] = L"AllowSavedCredentialsWhenNTLMOnly";

bool domainJoined() {
  wchar_t* name = nullptr;
  NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
  if (::NetGetJoinInformation(nullptr, &name, &status) != NERR_Success) return false;
  ::NetApiBufferFree(name);
  return status == NetSetupDomainName;
}

}  // namespace

SavedCredentialDelegation savedCredentialDelegation() {
  SavedCredentialDelegation d;
  d.domainJoined = domainJoined();
  HKEY policy = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_READ, &policy) != ERROR_SUCCESS) {
    return d;
  }
  DWORD enabled = 0, size = sizeof enabled;
  d.ntlmOnlyAllowed = ::RegGetValueW(policy, nullptr, kNtlmOnly, RRF_RT_REG_DWORD, nullptr,
                                     &enabled, &size) == ERROR_SUCCESS &&
                      enabled == 1;
  HKEY list = nullptr;
  if (::RegOpenKeyExW(policy, kNtlmOnly, 0, KEY_READ, &list) == ERROR_SUCCESS) {
    // Values "1", "2", ... each hold one server.
    for (DWORD i = 0;; ++i) {
      wchar_t valueName[64];
      DWORD nameLen = 64, type = 0, bytes = 0;
      if (::RegEnumValueW(list, i, valueName, &nameLen, nullptr, &type, nullptr, &bytes) !=
          ERROR_SUCCESS) {
        break;
      }
      if (type != REG_SZ || bytes == 0 || bytes > 4096) continue;
      std::wstring text(bytes / sizeof(wchar_t), L'\0');
      DWORD got = bytes;
      nameLen = 64;
      if (::RegEnumValueW(list, i, valueName, &nameLen, nullptr, &type,
                          reinterpret_cast<BYTE*>(text.data()), &got) != ERROR_SUCCESS) {
        continue;
      }
      text.resize(got / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      d.ntlmOnlyServers.push_back(toUtf8(text));
    }
    ::RegCloseKey(list);
  }
  ::RegCloseKey(policy);
  return d;
}

}  // namespace orvanlink::launcher
