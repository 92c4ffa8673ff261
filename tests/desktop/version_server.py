"""The maker's version endpoint, for the desktop tests: HTTPS on an ephemeral localhost port.

Each answer is read from the mode file: "<status> <body>", or "silent" (the connection is
accepted and never answered, not even the TLS handshake), or "stall" (the handshake completes,
the request is read, no answer follows). The port is written to the port file once the server
listens.
Usage: version_server.py <cert> <key> <mode file> <port file>
"""
import http.server
import ssl
import sys
import time

cert, key, mode_file, port_file = sys.argv[1:5]


def read_mode():
    try:
        with open(mode_file, encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return "500 no mode"


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        mode = read_mode()
        if mode == "stall":
            time.sleep(300)
            return
        status, _, body = mode.partition(" ")
        if self.path != "/tessarine_desktop/version.json":
            status, body = "404", "not here"
        data = body.encode()
        self.send_response(int(status))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    # TLS per connection, on the connection's own thread: a silent connection holds only that.
    def finish_request(self, request, client_address):
        if read_mode() == "silent":
            time.sleep(300)
            return
        try:
            request = context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


server = Server(("localhost", 0), Handler)
with open(port_file + ".tmp", "w", encoding="utf-8") as f:
    f.write(str(server.server_address[1]))
import os  # noqa: E402

os.replace(port_file + ".tmp", port_file)
server.serve_forever()
