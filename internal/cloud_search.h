// A listing on Jira Cloud, through its enhanced search.
//
// Cloud sends about a hundred issues a page when fields are asked for, but
// up to 5000 when only keys are, and gives up to a hundred issues by key at
// once (POST rest/api/2/issue/bulkfetch). So a sprint that fits one page
// takes one request, as a page; a larger one takes its keys, then its
// issues by key, those requests at once: two round trips whatever its
// size. Which a query needs is remembered from its last listing; a server
// that refuses the bulk fetch is paged through, page by page, from then on.
#pragma once

#include <string_view>
#include <vector>

#include "internal/listing.h"

namespace zorv {

// The most issues one bulk fetch asks for (Cloud's own limit), and the most
// bulk fetches a listing has in flight at once: a listing's thousand issues
// in one round trip.
inline constexpr size_t kBulkKeys = 100;
inline constexpr size_t kBulkAtOnce = 10;

Result<std::vector<IssueRef>> CloudSearch(Listing& listing, std::string_view jql);

// Whether the server at this REST root has answered the enhanced search:
// its listings go there directly.
RememberedSet& EnhancedServers();

}  // namespace zorv
