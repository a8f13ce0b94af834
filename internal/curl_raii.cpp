/*
 * Turns libcurl's failures into this library's: a null list becomes std::bad_alloc, a refused
 * option an Error that names it.
 */
#include "internal/curl_raii.h"

#include <cstdio>
#include <cstdlib>

namespace zorv {

void Append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw std::bad_alloc();
  (void)list.release();
  // For a list that was not empty, grown is the old head: without the release, this reset would
  // free the list it is about to own.
  list.reset(grown);
}

Result<ShareHandle> NewCookieJar() {
  ShareHandle jar(curl_share_init());
  if (!jar) return Fail("curl_share_init failed");
  if (CURLSHcode rc = curl_share_setopt(jar.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE); rc != CURLSHE_OK) {
    return Fail(std::string("CURLSHOPT_SHARE: ") + curl_share_strerror(rc));
  }
  return jar;
}

Result<void> CheckOpt(CURLcode code, const char* option) {
  if (code == CURLE_OK) return {};
  return Fail(std::string(option) + ": " + curl_easy_strerror(code));
}

}  // namespace zorv
