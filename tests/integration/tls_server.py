"""An HTTPS search server for the TLS tests: serves a fixed answer with the
certificate in the directory given, answers GET /rest/referer with the
Referer it got, redirects GET /rest/redirect?to=URL to URL, and answers
GET /rest/slow only after 12 seconds; prints its port, and stops by itself
after two minutes."""
import http.server
import json
import ssl
import sys
import threading
import time
import urllib.parse

directory = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/rest/redirect":
            self.send_response(302)
            self.send_header("Location", urllib.parse.parse_qs(url.query)["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.path == "/rest/slow":
            time.sleep(12)
        if url.path == "/rest/referer":
            body = json.dumps({"referer": self.headers.get("Referer")}).encode()
        else:
            body = json.dumps({"issues": [{"key": "TLS-1", "fields": {"description": "secure"}}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(f"{directory}/server.pem", f"{directory}/server.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
threading.Timer(120, server.shutdown).start()
server.serve_forever()
