# The job queue of an installation, as the programs name it, and how root's install moves one that root made to the
# installation's user. Python calls the C library through ctypes, since the shell has no System V calls.

# job_queue_key ROOT
# The key of the job queue of the installation below the resolved ROOT, as the programs derive it (paths::jobQueueKey).
job_queue_key() {
  local key=0xED73D43B byte
  for byte in $(printf %s "$1" | od -An -v -tu1); do key=$((((key ^ byte) * 16777619) & 0xFFFFFFFF)); done
  printf '0x%08x' "$key"
}

# job_queue_calls
# Prints what both Python programs below begin with: the calls, and the key, their argument.
job_queue_calls() {
  printf '%s\n' '
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.msgrcv.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_long, ctypes.c_int]
libc.msgrcv.restype = ctypes.c_ssize_t
libc.msgsnd.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
IPC_CREAT, IPC_EXCL, IPC_NOWAIT, IPC_RMID, MSG_NOERROR = 0o1000, 0o2000, 0o4000, 0, 0o10000
JOB_QUEUE_MODE = 0o660
key = int(sys.argv[1], 16)

def fail(what):
    print(f"install: {what}: {os.strerror(ctypes.get_errno())}", file=sys.stderr)
    sys.exit(1)

class Message(ctypes.Structure):
    _fields_ = [("type", ctypes.c_long), ("body", ctypes.c_char * 8192)]

BODY = ctypes.sizeof(ctypes.c_long)

def job_of(body):
    """The job id of a message as qmrepod sends one: after the kind and the flag, in decimal."""
    return body[8:32].split(b"\0")[0].decode(errors="replace")
'
}

# take_roots_job_queue KEY
# Reads the messages of the queue of the key, if root made it, and removes it; then prints each, as its type and its
# body in hexadecimal, once the queue is gone, so that the user can make the key's anew, after a line "taken". Prints
# nothing where root made no queue of the key.
take_roots_job_queue() {
  python3 -c "$(job_queue_calls)"'
if not os.path.exists("/proc/sysvipc/msg"):
    sys.exit(0)
listed = [line.split() for line in open("/proc/sysvipc/msg").readlines()[1:]]
ids = [int(fields[1]) for fields in listed if int(fields[0]) & 0xFFFFFFFF == key and fields[9] == "0"]
if not ids:
    sys.exit(0)
queue, taken, message = ids[0], [], Message()
while (size := libc.msgrcv(queue, ctypes.byref(message), 8192, 0, IPC_NOWAIT | MSG_NOERROR)) >= 0:
    taken.append((message.type, bytes(message)[BODY:BODY + size]))
if libc.msgctl(queue, IPC_RMID, None) != 0:
    fail(f"cannot remove the job queue {queue} that root made")
print("taken")
for kind, body in taken:
    print(kind, body.hex())
' "$1"
}

# remake_job_queue KEY COMMAND...
# Makes the queue of the key, as the user whom COMMAND runs as, and puts on it what take_roots_job_queue printed;
# prints what it moved.
remake_job_queue() {
  "${@:2}" python3 -c "$(job_queue_calls)"'
lines = sys.stdin.read().split("\n")
if lines[0] != "taken":
    sys.exit(0)
messages = [(int(kind), bytes.fromhex(body)) for kind, body in (line.split() for line in lines[1:] if line)]
jobs = ", ".join(job_of(body) for _, body in messages) or "none"
queue = libc.msgget(key, IPC_CREAT | IPC_EXCL | JOB_QUEUE_MODE)
if queue < 0:
    fail(f"the job queue that root made is removed, and its jobs ({jobs}) cannot be put on a new one; queue them again")
for kind, body in messages:
    message = Message(kind)
    ctypes.memmove(ctypes.addressof(message) + BODY, body, len(body))
    if libc.msgsnd(queue, ctypes.byref(message), len(body), IPC_NOWAIT) != 0:
        fail(f"the jobs of the queue that root made ({jobs}) cannot all be put on the new one; queue them again")
count = f"{len(messages)} job" + ("s" if len(messages) > 1 else "")
print(f"its job queue, with {count} ({jobs})" if messages else "its job queue")
' "$1"
}
