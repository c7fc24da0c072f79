"""A server for what the simulator cannot show: tasks that take their time and end as told, and refused uploads.

    scripted_server.py OUTCOME PORTFILE CERTIFICATE KEY

OUTCOME is "success", "vanish", or the message of the task's error. The server takes a free port and writes its number
to PORTFILE once it accepts connections. A PUT is answered with the status that is its
folder's name. Each request's body goes to standard output, without namespace prefixes and with empty elements
written in full.
"""
import http.server
import itertools
import os
import re
import ssl
import sys

outcome, port_file, certificate, key = sys.argv[1:]
MANAGERS = "rootFolder propertyCollector sessionManager eventManager searchIndex fileManager".split()
NAMES = {"Datacenter": "DC", "Folder": "vm", "ResourcePool": "Resources"}


def found(kind, value):
    return f'<returnval><obj type="X">x</obj><propSet><name>p</name><val xsi:type="{kind}">{value}</val></propSet></returnval>'


def task(state, error=""):
    return found("TaskInfo", f"<key>task-1</key><state>{state}</state>{error}")


END = {"success": task("success"), "vanish": ""}.get(
    outcome, task("error", f"<error><fault/><localizedMessage>{outcome}</localizedMessage></error>"))
polls = itertools.cycle([task("queued"), task("running"), END])


def answer(operation, request):
    if operation == "RetrieveServiceContent":
        return "<returnval>" + "".join(f'<{name} type="M">{name}</{name}>' for name in MANAGERS) + "</returnval>"
    if operation == "RetrieveProperties":
        kind = re.search(r"<type>(\w+)", request)[1]
        return next(polls) if kind == "Task" else found("xsd:string", NAMES[kind])
    return "" if operation == "FindByInventoryPath" else f'<returnval type="R">{operation}</returnval>'


class Handler(http.server.BaseHTTPRequestHandler):
    def body(self):
        return self.rfile.read(int(self.headers["Content-Length"])).decode()

    def reply(self, status, text=""):
        self.send_response(status)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", len(text))
        self.end_headers()
        self.wfile.write(text.encode())

    def do_PUT(self):
        self.body()
        self.reply(int(self.path.split("/")[2]))

    def do_POST(self):
        request = re.search(r"<SOAP-ENV:Body>(.*)</SOAP-ENV:Body>", self.body(), re.S)[1].replace("TLX2:", "")
        print(re.sub(r"<(\w+)/>", r"<\1></\1>", request), flush=True)
        operation = re.match(r"<(\w+)", request)[1]
        self.reply(200, '<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"'
                   ' xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
                   f'<e:Body><{operation}Response xmlns="urn:vim25">{answer(operation, request)}</{operation}Response>'
                   "</e:Body></e:Envelope>")


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(certificate, key)
server.socket = tls.wrap_socket(server.socket, server_side=True)
with open(port_file + ".new", "w") as file:
    file.write(str(server.server_address[1]))
os.rename(port_file + ".new", port_file)
server.serve_forever()
