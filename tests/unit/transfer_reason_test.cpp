#include "internal/transfer_reason.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace zorv {
namespace {

// Each code and fact has its line, whatever libcurl's own buffer said: the
// buffer of a release that reworded it must change nothing but a detail.
TEST(TransferReason, EveryCodeAndFactHasItsLine) {
  const std::string reworded = "words of some libcurl release";
  struct Case {
    const char* name;
    TransferFacts facts;
    std::string reason;
  } cases[] = {
    {"an unknown host",
     {.code = CURLE_COULDNT_RESOLVE_HOST, .host = "jira.example", .errorBuffer = reworded},
     "Could not resolve host: jira.example"},
    {"a refused connection",
     {.code = CURLE_COULDNT_CONNECT, .osErrno = ECONNREFUSED, .errorBuffer = reworded},
     "Couldn't connect to server: Connection refused"},
    {"a refused connection without errno", {.code = CURLE_COULDNT_CONNECT}, "Couldn't connect to server"},
    {"no connection within the limit",
     {.code = CURLE_OPERATION_TIMEDOUT, .errorBuffer = reworded},
     "Couldn't connect to server: no answer within 30 s"},
    {"a proxy that is down",
     {.code = CURLE_COULDNT_CONNECT, .osErrno = ECONNREFUSED, .proxy = "http://u:proxy-pw@127.0.0.1:9/"},
     "the proxy http://u:xxxxx@127.0.0.1:9/ could not be reached: Couldn't connect to server: Connection refused"},
    {"a proxy of an unknown host",
     {.code = CURLE_COULDNT_RESOLVE_PROXY, .proxy = "http://proxy.example:3128/"},
     "the proxy http://proxy.example:3128/ could not be reached: Could not resolve host"},
    {"a tunnel refused for credentials, as 7.88 reports it",
     {.code = CURLE_PROXY, .connectCode = 407, .proxy = "http://127.0.0.1:9/", .errorBuffer = reworded},
     std::string("CONNECT tunnel failed, response 407") + kProxyWantsCredentials},
    {"a tunnel refused for credentials, as 8.23 reports it",
     {.code = CURLE_COULDNT_CONNECT, .connectCode = 407, .proxy = "http://127.0.0.1:9/", .errorBuffer = reworded},
     std::string("CONNECT tunnel failed, response 407") + kProxyWantsCredentials},
    {"a tunnel refused otherwise",
     {.code = CURLE_PROXY, .connectCode = 403, .proxy = "http://127.0.0.1:9/"},
     "CONNECT tunnel failed, response 403"},
    {"an untrusted issuer",
     {.code = CURLE_PEER_FAILED_VERIFICATION, .verifyResult = 20, .errorBuffer = reworded},
     "SSL certificate problem: unable to get local issuer certificate"},
    {"a self-signed certificate",
     {.code = CURLE_PEER_FAILED_VERIFICATION, .verifyResult = 18},
     "SSL certificate problem: self-signed certificate"},
    {"an expired certificate",
     {.code = CURLE_PEER_FAILED_VERIFICATION, .verifyResult = 10},
     "SSL certificate problem: certificate has expired"},
    {"a check OpenSSL has no line for here",
     {.code = CURLE_PEER_FAILED_VERIFICATION, .verifyResult = 77},
     "SSL certificate problem: verify result 77"},
    {"another host's certificate",
     {.code = CURLE_PEER_FAILED_VERIFICATION, .host = "127.0.0.1", .errorBuffer = reworded},
     "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
    {"a store that cannot be read",
     {.code = CURLE_SSL_CACERT_BADFILE, .errorBuffer = "error adding trust anchors from file: /dev/null"},
     "SSL certificate problem: the trusted certificates could not be read (error adding trust anchors from file: "
     "/dev/null)"},
    {"plain HTTP on an https port",
     {.code = CURLE_SSL_CONNECT_ERROR, .errorBuffer = "error:0A00010B:SSL routines::wrong version number\n"},
     "SSL connect error (error:0A00010B:SSL routines::wrong version number)"},
    {"a handshake that failed without words", {.code = CURLE_SSL_CONNECT_ERROR}, "SSL connect error"},
    {"nothing came", {.code = CURLE_GOT_NOTHING, .errorBuffer = reworded}, "Empty reply from server"},
    {"a reset while reading",
     {.code = CURLE_RECV_ERROR, .osErrno = ECONNRESET, .answered = true},
     "Recv failure: Connection reset by peer"},
    {"a reset while sending", {.code = CURLE_SEND_ERROR, .osErrno = EPIPE}, "Send failure: Broken pipe"},
    {"a body cut short", {.code = CURLE_PARTIAL_FILE, .errorBuffer = reworded, .answered = true}, "unexpected EOF"},
    {"a head past libcurl's bounds, 7.88", {.code = CURLE_OUT_OF_MEMORY, .requestSent = true}, kHeadTooLarge},
    {"a request past libcurl's bounds, 7.88", {.code = CURLE_OUT_OF_MEMORY}, kRequestTooLarge},
#if LIBCURL_VERSION_NUM >= 0x080600
    {"a head past libcurl's bounds, 8.6 on", {.code = CURLE_TOO_LARGE, .requestSent = true}, kHeadTooLarge},
#endif
    {"a code with no line of its own",
     {.code = CURLE_SEND_FAIL_REWIND, .errorBuffer = "its own words"},
     "transfer failed (libcurl code 65) (its own words)"},
  };
  for (const Case& c : cases) EXPECT_EQ(TransferReason(c.facts), c.reason) << c.name;
}

}  // namespace
}  // namespace zorv
