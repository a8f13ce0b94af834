// Why a transfer failed, in our own words, from what libcurl reports as
// data: its code and the facts it keeps beside it (the system's errno, the
// proxy's answer to CONNECT, the certificate check's result).
//
// libcurl rewords its own messages from release to release ("Couldn't
// connect" became "Could not connect", then its error buffer changed
// again), so its texts are never the reason: at most they add a detail
// after ours, where no fact it reports says as much.
#pragma once

#include <curl/curl.h>

#include <string>

namespace zorv {

struct TransferFacts {
  CURLcode code = CURLE_OK;
  long osErrno = 0;           // CURLINFO_OS_ERRNO
  long connectCode = 0;       // CURLINFO_HTTP_CONNECTCODE: the proxy's status for CONNECT
  long verifyResult = 0;      // CURLINFO_SSL_VERIFYRESULT (or the proxy's): an X509_V_ERR code
  std::string host{};         // of the request's URL
  std::string proxy{};        // the proxy the request went through, shown masked; empty for none
  std::string errorBuffer{};  // libcurl's CURLOPT_ERRORBUFFER text
  bool answered = false;      // a whole head of an answer (a status of 200 or more) arrived
  bool requestSent = false;   // some of the request went out (CURLINFO_REQUEST_SIZE)
};

// The reason of a failed transfer, for "Get URL: reason".
std::string TransferReason(const TransferFacts& facts);

inline constexpr char kHeadTooLarge[] = "the response header was too large";
inline constexpr char kRequestTooLarge[] = "the request was too large to send";

// What a proxy's 407 adds to its line: where the credentials it wants go.
inline constexpr char kProxyWantsCredentials[] =
    " (the proxy wants credentials: give them in the proxy variable, as http://user:password@proxy:port/)";

}  // namespace zorv
