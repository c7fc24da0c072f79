"""typist.py ANSWER... -- COMMAND...: runs the command on a terminal and types one answer at each prompt.

It prints what the terminal showed, and fails if the command does or if it leaves the echo off.
"""
import os
import select
import subprocess
import sys
import termios

split = sys.argv.index("--")
answers, command = sys.argv[1:split], sys.argv[split + 1:]

keyboard, terminal = os.openpty()
child = subprocess.Popen(command, stdin=terminal, stdout=terminal)
screen = b""
for answer in answers:
    screen += os.read(keyboard, 1024)
    while not screen.endswith(b": "):
        assert select.select([keyboard], [], [], 30)[0], f"no prompt after {screen}"
        screen += os.read(keyboard, 1024)
    os.write(keyboard, answer.encode() + b"\n")
status = child.wait()
assert termios.tcgetattr(terminal)[3] & termios.ECHO, "the echo is still off"

os.write(terminal, b"\0")  # All that the command wrote comes before this mark.
while not screen.endswith(b"\0"):
    screen += os.read(keyboard, 1024)
print(screen[:-1].decode().replace("\r\n", "\n"), end="")
sys.exit(status)
