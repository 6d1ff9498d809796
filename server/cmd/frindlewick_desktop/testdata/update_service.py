#!/usr/bin/python3
# Stands in for the update service in the desktop window tests: HTTPS on 127.0.0.1 with a
# certificate from a test authority made here, a manifest offering VERSION for linux-x86_64 and the
# package it names, signed with a minisign key made here. Writes, once it serves, the lines
# "endpoint <url>", "ca <pem file>" and "key <public key as the program takes it>" to <dir>/service.
# Every request is logged on standard error. With UPDATE_STALL=1 the package's download sends its
# first bytes and then nothing more, as a service that hangs does.
#   update_service.py <dir> <package file> <version>
import base64, http.server, json, os, ssl, subprocess, sys, time
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives import serialization

folder, package_file, version = sys.argv[1], sys.argv[2], sys.argv[3]
b64 = lambda b: base64.b64encode(b).decode()
subprocess.run(
    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 "
    "-subj '/CN=update test CA' && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
    "-keyout srv.key -out srv.csr -subj /CN=127.0.0.1 && printf 'subjectAltName=IP:127.0.0.1\\n' > san.cnf && "
    "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile san.cnf",
    shell=True, cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

key = Ed25519PrivateKey.generate()
key_id = b"TESTKEY1"
raw_public = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
public = b64(("untrusted comment: minisign public key\n" + b64(b"Ed" + key_id + raw_public) + "\n").encode())
package = open(package_file, "rb").read()
sig = key.sign(package)
trusted = "timestamp:1 file:update.pkg"
signature = b64(("untrusted comment: signature\n" + b64(b"Ed" + key_id + sig) + "\ntrusted comment: " + trusted +
                 "\n" + b64(key.sign(sig + trusted.encode())) + "\n").encode())

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        base = "https://127.0.0.1:%d" % self.server.server_port
        if self.path == "/latest.json":
            body = json.dumps({"version": version, "notes": "test build",
                               "platforms": {"linux-x86_64": {"url": base + "/update.pkg", "signature": signature}}}).encode()
            kind = "application/json"
        elif self.path == "/update.pkg" and os.environ.get("UPDATE_STALL"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(package) + 1000))
            self.end_headers()
            self.wfile.write(package[:1000])
            self.wfile.flush()
            time.sleep(3600)
            return
        elif self.path == "/update.pkg":
            body, kind = package, "application/octet-stream"
        else:
            self.send_response(404)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, fmt, *args):
        sys.stderr.write("update service %s %s\n" % (self.command, self.path))
        sys.stderr.flush()

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(os.path.join(folder, "srv.pem"), os.path.join(folder, "srv.key"))
server.socket = tls.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, "service.tmp"), "w") as f:
    f.write("endpoint https://127.0.0.1:%d/latest.json\nca %s\nkey %s\n" % (
        server.server_port, os.path.join(folder, "ca.pem"), public))
os.rename(os.path.join(folder, "service.tmp"), os.path.join(folder, "service"))
server.serve_forever()
