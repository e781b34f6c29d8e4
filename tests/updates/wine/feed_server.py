#!/usr/bin/env python3
"""Scripted HTTPS update server for the Wine tests.

Listens on 127.0.0.1 only, on a free port that it writes to --port-file once it is listening.
The slug in the request path /updates/v1/<slug>.json picks the scenario; every request is
appended to --log as one JSON line (path and the headers the client sent). The product's own slug
"vexlo" (the editor's request, which a test cannot rename) answers the scenario named in
--scenario-file at the time of the request, "up-to-date" while that file is absent or empty.
"""
import argparse
import gzip
import http.server
import json
import os
import ssl
import threading
import time

MIN_OS = [6, 0, 0]  # below any Windows version Wine reports


def feed(slug, sequence, version):
    release = {"os": "windows", "format": "vst3", "arch": "x86_64", "channel": "stable",
               "sequence": sequence, "version": version, "min_os": MIN_OS}
    return json.dumps({"schema": 1, "product": slug, "releases": [release]}).encode()


def current(slug):
    return feed(slug, 2, [2, 0, 0])


def padded(body, size):
    return body + b" " * (size - len(body))


# scenario -> (status, headers, body, seconds to wait before answering); the feed names `slug`
def scenario(name, slug):
    json_type = [("Content-Type", "application/json")]
    table = {
        "up-to-date": (200, json_type, current(slug), 0),
        "clicked-twice": (200, json_type, current(slug), 0.3),
        "first-of-two": (200, json_type, current(slug), 0.5),
        "update-available": (200, json_type, feed(slug, 3, [2, 1, 0]), 0),
        "not-listed": (200, json_type, feed(slug, 1, [1, 0, 0]), 0),
        "quoted-charset": (200, [("Content-Type", 'Application/JSON; charset="UTF-8"')], current(slug), 0),
        "moved": (301, json_type + [("Location", "/updates/v1/up-to-date.json")], current(slug), 0),
        "gzip": (200, json_type + [("Content-Encoding", "gzip")], gzip.compress(current(slug)), 0),
        "identity-caps": (200, json_type + [("Content-Encoding", "IDENTITY")], current(slug), 0),
        "length-16384": (200, json_type, padded(current(slug), 16384), 0),
        "length-16385": (200, json_type, padded(current(slug), 16385), 0),
        "open-16384": (200, json_type, padded(current(slug), 16384), 0),
        "open-growing": (200, json_type, padded(current(slug), 20000), 0),
        "short": (200, json_type, current(slug)[:9], 0),
        "text-json": (200, [("Content-Type", "text/json")], current(slug), 0),
        "latin1": (200, [("Content-Type", "application/json; charset=iso-8859-1")], current(slug), 0),
        "slow": (200, json_type, current(slug), 6),
    }
    return table.get(name)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # the connection closes after each answer
    log_lock = threading.Lock()

    def do_GET(self):
        with self.log_lock, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path,
                                  "user_agent": self.headers.get("User-Agent", ""),
                                  "accept": self.headers.get("Accept", ""),
                                  "accept_encoding": self.headers.get("Accept-Encoding", ""),
                                  "cache_control": self.headers.get("Cache-Control", ""),
                                  "cookie": self.headers.get("Cookie", "")}) + "\n")
        prefix, suffix = "/updates/v1/", ".json"
        slug = self.path[len(prefix):-len(suffix)] if self.path.startswith(prefix) and self.path.endswith(suffix) else ""
        name = slug
        if slug == "vexlo":
            name = "up-to-date"
            if self.server.scenario_path and os.path.exists(self.server.scenario_path):
                with open(self.server.scenario_path, encoding="ascii") as chosen:
                    name = chosen.read().strip() or name
        answer = scenario(name, slug)
        if answer is None:
            self.send_error(404)
            return
        status, headers, body, delay = answer
        time.sleep(delay)
        self.send_response(status)
        for header, value in headers:
            self.send_header(header, value)
        if name == "short":
            self.send_header("Content-Length", "10")
        elif not name.startswith("open-"):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client gave up on an oversized or late answer

    def log_message(self, fmt, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--scenario-file", default="")
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_path = args.log
    server.scenario_path = args.scenario_file
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".tmp", "w", encoding="ascii") as f:
        f.write(str(server.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    # The test script stops this server by its pid; should the script itself be killed, the
    # server notices that its parent has gone (or its lifetime ran out) and ends on its own.
    parent = os.getppid()
    started = time.monotonic()

    def watchdog():
        while os.getppid() == parent and time.monotonic() - started < 600:
            time.sleep(0.5)
        server.shutdown()

    threading.Thread(target=watchdog, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
