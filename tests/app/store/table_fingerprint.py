# The app table's list fingerprint, computed independently: stdin holds the
# records' SHA256 texts, one per line, in list order; prints the SHA-256 of
# their concatenation (UTF-8) as lower-case hex.
import hashlib
import sys

texts = [line.rstrip("\n") for line in sys.stdin]
print(hashlib.sha256("".join(texts).encode("utf-8")).hexdigest())
