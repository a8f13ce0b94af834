#!/usr/bin/env python3
"""A Jira Cloud for the benchmarks, that waits a fixed time before every
answer, as Cloud's search takes a few hundred milliseconds.

    cloud_server.py ANSWER.json --issues N --delay-ms MS [--no-bulk]

Prints its port, then serves until killed, on 127.0.0.1, keep-alive, gzip
where asked. The first N issues of ANSWER (a v2 search answer) are the
sprint, with the four fields a listing keeps. It answers as Cloud's REST
reference gives:

- GET /rest/api/2/search: 410 Gone, as Cloud has removed it.
- GET /rest/api/2/search/jql (the enhanced search,
  https://developer.atlassian.com/cloud/jira/platform/rest/v2/api-group-issue-search/):
  {"issues":[...],"nextPageToken":"...","isLast":false}, at most 100 issues
  a page with fields, 5000 with fields=key alone; an opaque token names the
  next page.
- POST /rest/api/2/issue/bulkfetch (Bulk fetch issues,
  https://developer.atlassian.com/cloud/jira/platform/rest/v2/api-group-issues/):
  {"issueIdsOrKeys":[...],"fields":[...]} answered
  {"expand":"...","issues":[...],"issueErrors":[]}, at most 100 keys; with
  --no-bulk, 404 as where it does not exist.
- GET /stats: {"requests": N}, the requests so far but this one.
"""
import argparse
import gzip
import http.server
import json
import threading
import time
import urllib.parse

PAGE, KEYS_PAGE, BULK = 100, 5000, 100
KEPT = ("summary", "description", "issuetype", "project")


class Cloud:
    def __init__(self, issues, delay, bulk):
        self.issues = [{"id": i["id"], "key": i["key"], "fields": {f: i["fields"].get(f) for f in KEPT}}
                       for i in issues]
        self.by_key = {i["key"]: i for i in self.issues}
        self.delay, self.bulk = delay, bulk
        self.requests = 0
        self.bodies = {}
        self.lock = threading.Lock()

    def encoded(self, value, compressed):
        """The bytes of an answer, made once: the server's own cost stays
        out of what is measured."""
        text = json.dumps(value, separators=(",", ":"))
        with self.lock:
            if (text, compressed) not in self.bodies:
                self.bodies[(text, compressed)] = gzip.compress(text.encode(), 6) if compressed else text.encode()
            return self.bodies[(text, compressed)]

    def page(self, query):
        keys_only = query.get("fields") == ["key"]
        asked = int(query.get("maxResults", ["50"])[0])
        token = query.get("nextPageToken", [""])[0]
        offset = int(token.removeprefix("Eg8KDQ")) if token else 0
        end = min(len(self.issues), offset + min(asked, KEYS_PAGE if keys_only else PAGE))
        issues = [{"id": i["id"], "key": i["key"]} if keys_only else i for i in self.issues[offset:end]]
        page = {"issues": issues, "isLast": end == len(self.issues)}
        if not page["isLast"]:
            page["nextPageToken"] = f"Eg8KDQ{end}"
        return 200, page

    def bulk_fetch(self, body):
        if not self.bulk:
            return 404, {"errorMessages": ["null for uri: /rest/api/2/issue/bulkfetch"]}
        asked = json.loads(body)["issueIdsOrKeys"]
        if len(asked) > BULK:
            return 400, {"errorMessages": [f"at most {BULK} issues"]}
        return 200, {"expand": "schema,names", "issues": [self.by_key[k] for k in asked if k in self.by_key],
                     "issueErrors": []}


def handler(cloud):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"  # keep-alive, as Cloud

        def answer(self, status, value):
            compressed = "gzip" in self.headers.get("Accept-Encoding", "")
            body = cloud.encoded(value, compressed)
            time.sleep(cloud.delay)
            self.send_response(status)
            self.send_header("Content-Type", "application/json;charset=UTF-8")
            if compressed:
                self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def count(self):
            with cloud.lock:
                cloud.requests += 1

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            if url.path == "/stats":
                with cloud.lock:
                    requests = cloud.requests
                return self.answer(200, {"requests": requests})
            self.count()
            if url.path == "/rest/api/2/search":
                return self.answer(410, {"errorMessages": ["The requested API has been removed."], "errors": {}})
            if url.path == "/rest/api/2/search/jql":
                return self.answer(*cloud.page(urllib.parse.parse_qs(url.query)))
            self.answer(404, {"errorMessages": ["no such resource"]})

        def do_POST(self):
            self.count()
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if urllib.parse.urlsplit(self.path).path == "/rest/api/2/issue/bulkfetch":
                return self.answer(*cloud.bulk_fetch(body))
            self.answer(404, {"errorMessages": ["no such resource"]})

        def log_message(self, *args):
            pass

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("answer")
    parser.add_argument("--issues", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, required=True)
    parser.add_argument("--no-bulk", action="store_true")
    args = parser.parse_args()
    with open(args.answer) as f:
        issues = json.load(f)["issues"][:args.issues]
    cloud = Cloud(issues, args.delay_ms / 1000, not args.no_bulk)
    # A listing's bulk fetches connect at once: more than the default backlog of 5.
    http.server.ThreadingHTTPServer.request_queue_size = 64
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler(cloud))
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
