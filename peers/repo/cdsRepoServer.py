#!/usr/bin/env python3
"""A component repository for tests: serves a folder over HTTP or HTTPS on 127.0.0.1.

Prints "PORT <n>" once it listens ("ERROR <reason>" when it cannot). Faults come from a JSON
file read at each request, keyed by request path: {"status": 503}, {"redirect": "<url or path>"},
{"stall_after": <bytes>} (sends that much of the body, then nothing), {"endless_chunked": true}.
"""
import argparse
import http.server
import json
import os
import ssl
import sys
import time


def make_handler(root, faults_path):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def fault(self):
            if not faults_path or not os.path.exists(faults_path):
                return {}
            with open(faults_path) as f:
                return json.load(f).get(self.path.split("?")[0], {})

        def do_GET(self):
            fault = self.fault()
            if "status" in fault:
                body = b"fault\n"
                self.send_response(fault["status"])
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            if "redirect" in fault:
                self.send_response(302)
                self.send_header("Location", fault["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if fault.get("endless_chunked"):
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                chunk = b"x" * 65536
                try:
                    while True:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                except OSError:
                    return
            path = os.path.realpath(os.path.join(root, self.path.lstrip("/").split("?")[0]))
            if not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if "stall_after" in fault:
                self.wfile.write(body[: fault["stall_after"]])
                self.wfile.flush()
                time.sleep(3600)
                return
            self.wfile.write(body)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--faults")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    try:
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), make_handler(args.root, args.faults)
        )
        server.daemon_threads = True
        if args.cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
    except (OSError, ssl.SSLError) as e:
        # Standard error goes nowhere: the test shows what it read of standard output.
        print("ERROR %s" % e, flush=True)
        return 1
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
