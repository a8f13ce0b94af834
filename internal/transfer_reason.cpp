#include "internal/transfer_reason.h"

#include <cstring>
#include <string_view>

#include "internal/url.h"

namespace zorv {
namespace {

// OpenSSL's texts for the certificate checks a Jira user meets, by their
// X509_V_ERR numbers, which OpenSSL keeps across releases (its texts it
// does not: 3.0 writes "self-signed" where 1.1 wrote "self signed").
std::string VerifyText(long result) {
  switch (result) {
    case 2:
      return "unable to get issuer certificate";
    case 9:
      return "certificate is not yet valid";
    case 10:
      return "certificate has expired";
    case 18:
      return "self-signed certificate";
    case 19:
      return "self-signed certificate in certificate chain";
    case 20:
      return "unable to get local issuer certificate";
    case 21:
      return "unable to verify the first certificate";
    case 23:
      return "certificate revoked";
    case 26:
      return "unsuitable certificate purpose";
    case 62:
      return "hostname mismatch";
    default:
      return "verify result " + std::to_string(result);
  }
}

// The system's reason for errno, where libcurl kept one.
std::string OsReason(long osErrno) {
  if (osErrno <= 0) return "";
  char buf[256];
  // The GNU strerror_r answers its text, in buf or a static string.
  return std::string(": ") + strerror_r(static_cast<int>(osErrno), buf, sizeof buf);
}

// libcurl's own words, as a detail in parentheses, where it said any.
std::string Detail(std::string_view errorBuffer) {
  while (!errorBuffer.empty() && (errorBuffer.back() == '\n' || errorBuffer.back() == '\r'))
    errorBuffer.remove_suffix(1);
  return errorBuffer.empty() ? "" : " (" + std::string(errorBuffer) + ")";
}

// libcurl 7.88 reports a buffer over one of its bounds as out of memory;
// 8.6 and later as CURLE_TOO_LARGE.
bool LimitOfLibcurl(CURLcode code) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (code == CURLE_TOO_LARGE) return true;
#endif
  return code == CURLE_OUT_OF_MEMORY;
}

std::string ReasonOfCode(const TransferFacts& f) {
  switch (f.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "Could not resolve host: " + f.host;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "Could not resolve host";  // the proxy's, which its line names
    case CURLE_COULDNT_CONNECT:
      return "Couldn't connect to server" + OsReason(f.osErrno);
    case CURLE_OPERATION_TIMEDOUT:
      return "Couldn't connect to server: no answer within 30 s";
    case CURLE_PEER_FAILED_VERIFICATION:
      // libcurl checks the host name itself, after OpenSSL found the chain
      // good: a failed check with a good chain is the name.
      if (f.verifyResult != 0) return "SSL certificate problem: " + VerifyText(f.verifyResult);
      return "SSL: no alternative certificate subject name matches target host name '" + f.host + "'";
    case CURLE_SSL_CACERT_BADFILE:
      return "SSL certificate problem: the trusted certificates could not be read" + Detail(f.errorBuffer);
    case CURLE_SSL_CONNECT_ERROR:
      return "SSL connect error" + Detail(f.errorBuffer);
    case CURLE_GOT_NOTHING:
      return "Empty reply from server";
    case CURLE_SEND_ERROR:
      return "Send failure" + OsReason(f.osErrno);
    case CURLE_RECV_ERROR:
      return "Recv failure" + OsReason(f.osErrno);
    case CURLE_WEIRD_SERVER_REPLY:
      return "Weird server reply" + Detail(f.errorBuffer);
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    default:
      return "transfer failed (libcurl code " + std::to_string(f.code) + ")" + Detail(f.errorBuffer);
  }
}

}  // namespace

std::string TransferReason(const TransferFacts& f) {
  // libcurl refuses a request of over 1 MB before it sends a byte, and an
  // answer's head past its own bounds (a line of over 100 KB, 5000 lines)
  // after the request went out.
  if (!f.answered && LimitOfLibcurl(f.code)) {
    return f.requestSent ? kHeadTooLarge : kRequestTooLarge;
  }
  // The proxy refused the tunnel: libcurl 7.88 reports it as CURLE_PROXY
  // and 8.23 as CURLE_COULDNT_CONNECT; the proxy's status says which.
  if (!f.answered && f.connectCode >= 300) {
    std::string reason = "CONNECT tunnel failed, response " + std::to_string(f.connectCode);
    return f.connectCode == 407 ? reason + kProxyWantsCredentials : reason;
  }
  std::string reason = ReasonOfCode(f);
  // With a proxy, every connection is made to the proxy.
  bool toProxy = f.code == CURLE_COULDNT_CONNECT || f.code == CURLE_COULDNT_RESOLVE_PROXY;
  if (!f.answered && !f.proxy.empty() && toProxy) {
    return "the proxy " + MaskPassword(f.proxy) + " could not be reached: " + reason;
  }
  return reason;
}

}  // namespace zorv
