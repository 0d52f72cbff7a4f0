# A proxy for the web box's test: answers every request itself, never the
# network, with a page whose title is "Proxied", and says which URL it saw.
import http.server
import sys


class Proxy(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!DOCTYPE html><html><head><title>Proxied</title></head><body>proxied</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        sys.stdout.write("proxied " + self.path + "\n")
        sys.stdout.flush()

    def log_message(self, *args):
        pass


http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Proxy).serve_forever()
