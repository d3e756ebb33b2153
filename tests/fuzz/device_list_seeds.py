#!/usr/bin/env python3
"""Seed corpus of the device-list harness: device list files, hopper files, INI files and media file names."""
import os
import sys

out = sys.argv[1]
seeds = {
    "full": b"; devices\nCOIN_ACCEPTOR[01,02]\nBILL_ACCEPTOR[ff]\nPRINTER[0x3,4]\n"
            b"TOUCH_SCREEN[  7 , 8]\nALPHANUMERIC_DISPLAY[80]\nHOPPER[1,]\nMARKET_ID[0x1234abcd]\n",
    "crlf": b"COIN_ACCEPTOR[01,02]\r\nMARKET_ID[12]\r\n",
    "comment_after": b"  \tHOPPER[11,22] ; hopper\n",
    "long_line": b"X" * 250 + b"COIN_ACCEPTOR[33]\n",
    "no_digits": b"COIN_ACCEPTOR[zz]\nMARKET_ID[\n",
    "hopper": b"; coins\nCoins=1000\r\nCoins= 99999999999999999999 ; too many\n",
    "ini": b"; machine\n[ general ]\nWriteBackImages = 0 ; read-only\r\n[Other]\nOvxTestLib=x\n[GENERAL]\novxtestlib=  probe \n",
    "media_relative": b"sounds\\reel.wav",
    "media_parent": b"../secret.bin",
    "media_absolute": b"/etc/passwd",
    "media_drive": b"C:\\game\\x.ovx",
}
for name, body in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(body)
