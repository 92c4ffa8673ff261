"""The maker's version endpoint, for the desktop tests: HTTPS on an ephemeral localhost port.

Each answer is read from the mode file: "<status> <body>". The port is written to the port
file once the server listens.
Usage: version_server.py <cert> <key> <mode file> <port file>
"""
import http.server
import ssl
import sys

cert, key, mode_file, port_file = sys.argv[1:5]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        try:
            with open(mode_file, encoding="utf-8") as f:
                status, _, body = f.read().strip().partition(" ")
        except OSError:
            status, body = "500", "no mode"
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


server = http.server.HTTPServer(("localhost", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w", encoding="utf-8") as f:
    f.write(str(server.server_address[1]))
import os  # noqa: E402

os.replace(port_file + ".tmp", port_file)
server.serve_forever()
