#!/usr/bin/env python3
"""Token list of XML documents as the tokenizer should see them, derived from
the events of Python's expat parser and normalised to the tokenizer's rules:
entity references kept verbatim (text and attribute values are sliced from the
raw bytes), white-space-only text dropped, comments, CDATA sections and the
document type skipped (a skipped item splits the text around it), the XML
declaration reported as a processing instruction.

stdin: documents, each as "<byte count>\n<bytes>".
stdout: for each document "doc <n>", then one line per token
"<kind> <depth> <hex of the token's text>", or "error <message>".
"""
import re
import sys
import xml.parsers.expat

START, END, TEXT, ATTR_NAME, ATTR_VALUE, PI_TARGET, PI_CONTENT = range(7)
SPACE = b" \t\r\n"
ATTR_RE = re.compile(rb"([^\s=/>]+)\s*=\s*(?:'([^']*)'|\"([^\"]*)\")")


def tag_end(doc, start):
    """Offset of the '>' closing the tag that begins at start (quote-aware)."""
    quote = None
    for i in range(start, len(doc)):
        c = doc[i:i + 1]
        if quote:
            if c == quote:
                quote = None
        elif c in (b"'", b'"'):
            quote = c
        elif c == b">":
            return i
    raise ValueError("unterminated tag")


def tokens(doc):
    out = []
    state = {"depth": 0, "text_start": None, "cdata": False}
    p = xml.parsers.expat.ParserCreate()
    p.ordered_attributes = True

    def emit(kind, depth, text):
        out.append((kind, depth, text))

    def flush():
        start = state["text_start"]
        state["text_start"] = None
        if start is None:
            return
        raw = doc[start:p.CurrentByteIndex]
        if raw.strip(SPACE):
            emit(TEXT, state["depth"], raw)

    def xml_decl(version, encoding, standalone):
        begin = doc.index(b"<?xml")
        body = doc[begin + 5:doc.index(b"?>", begin)].lstrip(SPACE)
        emit(PI_TARGET, 0, b"xml")
        if body:
            emit(PI_CONTENT, 0, body)

    def start_element(name, attrs):
        flush()
        depth = state["depth"]
        begin = p.CurrentByteIndex
        emit(START, depth, name.encode())
        raw_tag = doc[begin + 1 + len(name.encode()):tag_end(doc, begin)]
        found = ATTR_RE.findall(raw_tag)
        names = [n.decode() for n, _, _ in found]
        if names != attrs[0::2]:
            raise ValueError("attribute slicing disagrees with expat: %r %r" % (names, attrs))
        for n, single, double in found:
            emit(ATTR_NAME, depth + 1, n)
            emit(ATTR_VALUE, depth + 1, single + double)  # the unmatched group is empty
        state["depth"] = depth + 1

    def end_element(name):
        flush()
        state["depth"] -= 1
        emit(END, state["depth"], name.encode())

    def character_data(_):
        if not state["cdata"] and state["text_start"] is None:
            state["text_start"] = p.CurrentByteIndex

    def processing_instruction(target, _):
        flush()
        begin = p.CurrentByteIndex
        t = target.encode()
        body = doc[begin + 2 + len(t):doc.index(b"?>", begin)].lstrip(SPACE)
        emit(PI_TARGET, state["depth"], t)
        if body:
            emit(PI_CONTENT, state["depth"], body)

    def start_cdata():
        flush()
        state["cdata"] = True

    def end_cdata():
        state["cdata"] = False

    p.XmlDeclHandler = xml_decl
    p.StartElementHandler = start_element
    p.EndElementHandler = end_element
    p.CharacterDataHandler = character_data
    p.ProcessingInstructionHandler = processing_instruction
    p.CommentHandler = lambda _: flush()
    p.StartCdataSectionHandler = start_cdata
    p.EndCdataSectionHandler = end_cdata
    p.StartDoctypeDeclHandler = lambda *_: flush()
    p.Parse(doc, True)
    return out


def main():
    data = sys.stdin.buffer.read()
    pos = 0
    n = 0
    while pos < len(data):
        nl = data.index(b"\n", pos)
        size = int(data[pos:nl])
        doc = data[nl + 1:nl + 1 + size]
        pos = nl + 1 + size
        print("doc %d" % n)
        n += 1
        try:
            for kind, depth, text in tokens(doc):
                print("%d %d %s" % (kind, depth, text.hex()))
        except (xml.parsers.expat.ExpatError, ValueError) as e:
            print("error %s" % e)


if __name__ == "__main__":
    main()
