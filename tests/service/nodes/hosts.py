"""hosts.py PORT KEY SECRET MAC...: prints the name under which the DHCP server knows each address, or "-"."""
import sys

import pypureomapi

port, key, secret, *addresses = sys.argv[1:]
server = pypureomapi.Omapi("127.0.0.1", int(port), key.encode(), secret.encode())
for address in addresses:
    query = pypureomapi.OmapiMessage.open(b"host")
    query.update_object({b"hardware-address": pypureomapi.pack_mac(address), b"hardware-type": b"\0\0\0\1"})
    print(dict(server.query_server(query).obj).get(b"name", b"-").decode())
