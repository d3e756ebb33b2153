#!/usr/bin/env python3
"""Seed corpus of the printer-file harness: printer files as the printer writes them, and damaged ones."""
import os
import sys

out = sys.argv[1]
title = b"======== CASHOUT TICKET ========\n"
seeds = {
    "empty": b"",
    "one_ticket": title + b"Amount: 5.00\nIssued: Wed 25 Dec 2026 10:00:00\nRecord: 500 1798192800\n"
                  b"Printed: Wed 25 Dec 2026 10:00:01\nRequest: flags 0x1, argument 0, options 0x1000\n\n",
    "without_record": title + b"Amount: 5.00\nIssued: Wed 25 Dec 2026 10:00:00\n"
                      b"Printed: Wed 25 Dec 2026 10:00:01\n\n",
    "test_ticket_last": title + b"Amount: 1.00\nRecord: 100 7\n\n======== TEST TICKET ========\nPrinted: x\n\n",
    "record_too_big": title + b"Record: 99999999999999999999 1\n\n",
    "record_cut": title + b"Amount: 5.00\nRecord: 500",
    "record_signs": title + b"Record: -5 +7\n\n",
    "title_only": title,
}
for name, body in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(body)
