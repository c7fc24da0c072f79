"""agent.py CERTIFICATE KEY CA FOLDER: a node's agent, for clients with a certificate from the CA.

It appends the methods that are called to FOLDER/calls, and answers with the JSON in FOLDER/reply.
"""
import json
import pathlib
import ssl
import sys
import xmlrpc.server

certificate, key, authority, folder = map(pathlib.Path, sys.argv[1:])


class Agent:
    def _dispatch(self, method, _parameters):
        with open(folder / "calls", "a") as calls:
            print(method, file=calls)
        return json.loads((folder / "reply").read_text())


tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH, cafile=authority)
tls.verify_mode = ssl.CERT_REQUIRED
tls.load_cert_chain(certificate, key)
server = xmlrpc.server.SimpleXMLRPCServer(("127.0.0.1", 40620), logRequests=False)
server.socket = tls.wrap_socket(server.socket, server_side=True)
server.register_instance(Agent())
server.serve_forever()
