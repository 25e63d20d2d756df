#include "cert_problem.hpp"

namespace orvanlink::sync::detail {

std::string certProblemText(CertProblem problem, std::string_view host) {
  switch (problem) {
    case CertProblem::UnknownAuthority:
      return "sertifikat server tidak dipercaya: penerbitnya (CA) tidak dikenal komputer ini";
    case CertProblem::NameMismatch:
      return "sertifikat server bukan untuk nama \"" + std::string(host) + "\"";
    case CertProblem::Expired:
      return "sertifikat server kedaluwarsa atau belum berlaku (periksa juga tanggal dan jam "
             "komputer ini)";
  }
  return "sertifikat server ditolak";
}

}  // namespace orvanlink::sync::detail
