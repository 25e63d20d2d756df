#pragma once
// Why a server's certificate was refused, in words a person can act on; both transports map
// their library's verdict to one of these.

#include <optional>
#include <string>
#include <string_view>

namespace orvanlink::sync::detail {

enum class CertProblem {
  UnknownAuthority,  // signed by nobody this computer trusts (self-signed, a private CA)
  NameMismatch,      // valid, but for another name than the server address's host
  Expired,           // outside its validity dates (expired, or not valid yet)
};

std::string certProblemText(CertProblem problem, std::string_view host);

#ifdef _WIN32
// WinHTTP's verdict: a request's error code and the flags its secure-failure notice carried
// (WINHTTP_CALLBACK_STATUS_FLAG_*). nullopt: not a certificate problem, or one of no known kind.
std::optional<CertProblem> winHttpCertProblem(unsigned long err, unsigned long secureFailureFlags);
#endif

}  // namespace orvanlink::sync::detail
