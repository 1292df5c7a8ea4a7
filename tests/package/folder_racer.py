#!/usr/bin/env python3
"""Swaps a folder for a link to another, as its owner can, while root works.

  folder_racer.py FOLDER NAME READY LIMIT

Exchanges FOLDER/NAME and FOLDER/NAME.swap (a folder and a link, in either
order) atomically, again and again, so that anyone who looks at NAME sees
either, never nothing. Writes "ready" to READY after the first exchange.
Stops when the exchange is refused (FOLDER is no longer writable by this
account) or after LIMIT exchanges, then prints how many it made. Run it as
the folder's owner, not as root.
"""

import ctypes
import errno
import os
import sys

AT_FDCWD = -100
RENAME_EXCHANGE = 2


def main():
    folder, name, ready, limit = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    if os.geteuid() == 0:
        sys.exit("folder_racer.py: run it as another account than root")
    libc = ctypes.CDLL(None, use_errno=True)
    exchange = libc.renameat2
    exchange.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
    # Paths in the folder held open as the working one, as an attacker would.
    os.chdir(folder)
    first, second = name.encode(), (name + ".swap").encode()
    made = 0
    while made < limit:
        if exchange(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE) != 0:
            code = ctypes.get_errno()
            if code in (errno.EACCES, errno.EPERM):
                break
            sys.exit(f"folder_racer.py: exchange: {os.strerror(code)}")
        made += 1
        if made == 1:
            with open(ready, "w", encoding="ascii") as out:
                out.write("ready\n")
    print(made)


if __name__ == "__main__":
    main()
