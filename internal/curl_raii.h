// Owners of libcurl's C handles, and the checked setopt helper.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "error.h"

namespace zorv {

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
struct ShareDeleter {
  void operator()(CURLSH* h) const noexcept { curl_share_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The cookie jar: an in-memory store of libcurl's, shared by every easy
// handle that the transfer thread runs. No file is read or written.
Result<ShareHandle> NewCookieJar();

// Appends a line to a header list; the list takes a copy.
void Append(Slist& list, const std::string& line);

// curl_easy_setopt with the CURLcode turned into an Error. A macro keeps
// libcurl's compile-time check of the option's argument type.
#define ZORV_SETOPT(handle, option, value) ::zorv::CheckOpt(curl_easy_setopt((handle), (option), (value)), #option)

Result<void> CheckOpt(CURLcode code, const char* option);

}  // namespace zorv
