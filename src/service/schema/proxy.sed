# Makes Vux.h from the generated proxy.

# The proxy needs only the stubs, and nearly every unit of the shell includes it.
s/"serviceH\.h"/"serviceStub.h"/

# Vux::getAllUsers, not Vux::qmt__getAllUsers.
s/virtual int qmt__/virtual int /
s/soap_endpoint_url/endpoint/g
