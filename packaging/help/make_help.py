#!/usr/bin/env python3
"""Writes the decoder's HTML help from the project's Markdown documents.

make_help.py OUTDIR DOC.md...: one page per document (NAME.html), the help's
index page (index.html: the first document) and its contents page
(contents.html: every page with its sections).
make_help.py --check OUTDIR: every local link leads to a page and section.  Only the Markdown the docs
use is understood: headings, paragraphs, lists, fenced code, tables, inline
code, emphasis, links and images.
"""
import html
import os
import re
import shutil
import sys

TITLE = "QV EUMETSAT Decode Help"
STYLE = ("body{font-family:Arial,sans-serif;max-width:60em;margin:1em auto;padding:0 1em}"
         "pre,code{background:#f3f3f3}pre{padding:.5em;overflow:auto}"
         "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:.2em .4em}"
         "nav{margin-bottom:1em}")


def anchor(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


def inline(text):
    parts = re.split(r"(`[^`]*`)", text)
    out = []
    for part in parts:
        if part.startswith("`") and part.endswith("`") and len(part) >= 2:
            out.append("<code>" + html.escape(part[1:-1]) + "</code>")
            continue
        part = html.escape(part, quote=False)
        part = re.sub(r"!\[([^\]]*)\]\(([^)]+)\)",
                      lambda m: '<img alt="%s" src="%s">' % (m.group(1), os.path.basename(m.group(2))),
                      part)
        part = re.sub(r"\[([^\]]+)\]\(([^)]+)\)",
                      lambda m: '<a href="%s">%s</a>' % (re.sub(r"\.md(#|$)", r".html\1", m.group(2)),
                                                         m.group(1)), part)
        part = re.sub(r"\*\*([^*]+)\*\*", r"<strong>\1</strong>", part)
        part = re.sub(r"(?<![\w*])\*([^*]+)\*(?![\w*])", r"<em>\1</em>", part)
        out.append(part)
    return "".join(out)


def convert(lines):
    """Returns (title, sections, body) of one document."""
    body, sections, title = [], [], None
    para, items, list_tag = [], [], None
    i = 0

    def flush():
        nonlocal para, items, list_tag
        if para:
            body.append("<p>" + inline(" ".join(para)) + "</p>")
            para = []
        if items:
            body.append("<%s>%s</%s>" % (list_tag, "".join("<li>" + inline(t) + "</li>" for t in items),
                                         list_tag))
            items, list_tag = [], None

    while i < len(lines):
        line = lines[i].rstrip("\n")
        stripped = line.strip()
        if stripped.startswith("```"):
            flush()
            code = []
            i += 1
            while i < len(lines) and not lines[i].strip().startswith("```"):
                code.append(lines[i].rstrip("\n"))
                i += 1
            body.append("<pre>" + html.escape("\n".join(code)) + "</pre>")
        elif re.match(r"#{1,6} ", stripped):
            flush()
            level = len(stripped) - len(stripped.lstrip("#"))
            text = stripped[level:].strip()
            if title is None:
                title = text
            elif level == 2:
                sections.append(text)
            body.append('<h%d id="%s">%s</h%d>' % (level, anchor(text), inline(text), level))
        elif stripped.startswith("|"):
            flush()
            rows = []
            while i < len(lines) and lines[i].strip().startswith("|"):
                cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
                if not all(re.fullmatch(r":?-+:?", c) for c in cells if c):
                    rows.append(cells)
                i += 1
            i -= 1
            out = ["<table>"]
            for n, cells in enumerate(rows):
                tag = "th" if n == 0 else "td"
                out.append("<tr>" + "".join("<%s>%s</%s>" % (tag, inline(c), tag) for c in cells) + "</tr>")
            out.append("</table>")
            body.append("".join(out))
        elif re.match(r"([-*]|\d+\.) ", stripped):
            if para:
                flush()
            tag = "ol" if stripped[0].isdigit() else "ul"
            if list_tag not in (None, tag):
                flush()
            list_tag = tag
            items.append(re.sub(r"^([-*]|\d+\.) ", "", stripped))
        elif not stripped:
            flush()
        elif items and line.startswith(" "):
            items[-1] += " " + stripped
        else:
            if items:
                flush()
            para.append(stripped)
        i += 1
    flush()
    return title or "", sections, "\n".join(body)


def page(title, nav, body):
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title><style>%s</style>"
            "</head><body><nav>%s</nav>\n%s\n</body></html>\n" % (html.escape(title), STYLE, nav, body))


def check(outdir):
    """Every local link of the help leads to a page and a section that exist."""
    pages = {}
    for name in os.listdir(outdir):
        if name.endswith(".html"):
            with open(os.path.join(outdir, name), encoding="utf-8") as f:
                pages[name] = f.read()
    broken = []
    for name, text in sorted(pages.items()):
        for href in re.findall(r'href="([^"]+)"', text):
            if re.match(r"[a-z]+:", href):
                continue
            target, _, fragment = href.partition("#")
            target = target or name
            if target not in pages:
                if not os.path.exists(os.path.join(outdir, target)):
                    broken.append("%s: %s" % (name, href))
            elif fragment and ('id="%s"' % fragment) not in pages[target]:
                broken.append("%s: %s" % (name, href))
    for line in broken:
        print("broken link in " + line)
    missing = [p for p in ("index.html", "contents.html") if p not in pages]
    for p in missing:
        print("missing " + p)
    return 1 if broken or missing else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        return check(argv[2])
    if len(argv) < 3 or argv[1] in ("-h", "--help"):
        sys.stdout.write(__doc__)
        return 0 if len(argv) > 1 and argv[1] in ("-h", "--help") else 2
    outdir, docs = argv[1], argv[2:]
    os.makedirs(outdir, exist_ok=True)
    nav = '<a href="index.html">Index</a> | <a href="contents.html">Contents</a>'
    entries = []
    for doc in docs:
        with open(doc, encoding="utf-8") as f:
            lines = f.readlines()
        title, sections, body = convert(lines)
        # The pictures a document shows go beside its page.
        for picture in re.findall(r"!\[[^\]]*\]\(([^)]+)\)", "".join(lines)):
            source = os.path.join(os.path.dirname(doc), picture)
            if "://" not in picture and os.path.isfile(source):
                shutil.copyfile(source, os.path.join(outdir, os.path.basename(picture)))
        name = os.path.splitext(os.path.basename(doc))[0] + ".html"
        entries.append((name, title, sections, body))
        with open(os.path.join(outdir, name), "w", encoding="utf-8") as f:
            f.write(page(title, nav, body))
    first = entries[0]
    with open(os.path.join(outdir, "index.html"), "w", encoding="utf-8") as f:
        f.write(page(TITLE, nav, first[3]))
    toc = ["<h1>%s</h1><ul>" % html.escape(TITLE)]
    for name, title, sections, _ in entries:
        subs = "".join('<li><a href="%s#%s">%s</a></li>' % (name, anchor(s), inline(s)) for s in sections)
        toc.append('<li><a href="%s">%s</a>%s</li>' % (name, inline(title), "<ul>%s</ul>" % subs if subs else ""))
    toc.append("</ul>")
    with open(os.path.join(outdir, "contents.html"), "w", encoding="utf-8") as f:
        f.write(page(TITLE + ": Contents", nav, "".join(toc)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
