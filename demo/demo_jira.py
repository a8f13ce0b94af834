#!/usr/bin/env python3
"""A demo Jira server for trying zorvfs without a real one.

Serves the issue search (GET /rest/api/2/search) with the sample sprint in
sprint.json beside this file, on 127.0.0.1 only. It prints the port it
listens on and runs until it is ended. Standard library only.
"""
import gzip
import http.server
import pathlib
import sys
import urllib.parse

SPRINT = (pathlib.Path(__file__).parent / "sprint.json").read_bytes()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "DemoJira/1.0"

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path != "/rest/api/2/search":
            self.answer(404, b'{"errorMessages":["This demo serves the issue search only."],"errors":{}}')
            return
        self.answer(200, SPRINT)

    def answer(self, status, body):
        gzipped = "gzip" in self.headers.get("Accept-Encoding", "")
        if gzipped:
            body = gzip.compress(body)
        self.send_response(status)
        self.send_header("Content-Type", "application/json;charset=UTF-8")
        if gzipped:
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        pass


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
