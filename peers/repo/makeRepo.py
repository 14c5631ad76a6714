#!/usr/bin/env python3
"""Writes a component repository folder from a JSON description (read from --spec).

{
  "index": [{"name", "code", "patchUrl", "indexfile", "under": "<element>"}]  index.xml
  "files": {"<path>": "<text>"}                                               written as is
  "vendorIndexes": {"<path>": [{"productId", "version", "url", "locale"}]}
  "payloads": {"<path>": {"format": "ustar", "files": [{"name", "text", "mode"}]}}
  "metadata": {"<path>": {"schema": "3.2.0", "compress": "python"|"gzip9"|"plain"|"truncated",
                          "bulletins": [<bulletin>]}}
}
A bulletin: {"id", "website", "products": [{"productId", "version", "arch", "build"}],
"components": [<component>]}. A component: {"id", "content", "payload", "archive": "<payload
path>", "path": "<remote path>", "pathKind": "relativePath"|"absolutePath", "secure",
"checksumType": "sha256"|"sha1"|"none", "upperDigest", "product": {...}, "bundleId", "pkgName",
"admin", "reboot", "hostServicesRestart", "appRestart"}; packedSize and the digest come from the
archive. Payload archives are made by GNU tar, metadata compressed by Python's gzip or gzip -9.
Element fields left out of a record are left out of the document.
"""
import argparse
import gzip
import hashlib
import json
import os
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape


def element(name, value):
    return "" if value is None else "<%s>%s</%s>" % (name, escape(str(value)), name)


def write(root, path, data):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)
    return full


def repository_index(vendors):
    groups = {}
    for v in vendors:
        record = "<vendor>%s</vendor>" % "".join(
            element(k, v.get(k)) for k in ("name", "code", "patchUrl", "indexfile"))
        groups.setdefault(v.get("under", "vendorList"), []).append(record)
    body = "".join("<%s>%s</%s>" % (g, "".join(r), g) for g, r in groups.items())
    return '<?xml version="1.0"?>\n<index>%s</index>\n' % body


def vendor_index(records):
    body = "".join("<metadata>%s</metadata>" % "".join(
        element(k, r.get(k)) for k in ("productId", "version", "locale", "url")) for r in records)
    return '<?xml version="1.0"?>\n<vendorIndex><metadataList>%s</metadataList></vendorIndex>\n' % body


def make_payload(root, path, spec):
    with tempfile.TemporaryDirectory() as staging:
        names = []
        for f in spec["files"]:
            full = write(staging, f["name"], f.get("text", ""))
            os.chmod(full, int(str(f.get("mode", "644")), 8))
            names.append(f["name"])
        out = os.path.join(root, path)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        subprocess.run(["tar", "--format=" + spec.get("format", "ustar"), "-cf", out, "-C",
                        staging] + names, check=True)
    return out


def product(p):
    return "<product>%s%s%s%s</product>" % (element("productId", p.get("productId")),
                                            element("version", p.get("version")),
                                            element("arch", p.get("arch", "x86_64")),
                                            element("buildNumber", p.get("build")))


def flag(value):
    return "true" if value else "false"


def component(root, c):
    with open(os.path.join(root, c["archive"]), "rb") as f:
        data = f.read()
    kind = c.get("checksumType", "sha256")
    digest = {"sha256": hashlib.sha256, "sha1": hashlib.sha1}.get(kind)
    digest = digest(data).hexdigest() if digest else ""
    if c.get("upperDigest"):
        digest = digest.upper()
    path_kind = c.get("pathKind", "relativePath")
    secure = ' secureDownload="%s"' % flag(c.get("secure", True)) if path_kind == "relativePath" else ""
    checksum = "" if kind == "none" else "<checksum>%s%s</checksum>" % (
        element("checksumType", kind), element("checksum", digest))
    return ("<component>" + element("componentID", c["id"]) +
            element("componentContent", c.get("content", "ombrix/mac-exe")) +
            element("componentFormat", "tar") + element("payload", c.get("payload", "install.sh")) +
            "<%s%s>%s</%s>" % (path_kind, secure, escape(c["path"]), path_kind) +
            element("packedSize", len(data)) + checksum +
            "<preInstall>%s</preInstall>" % element("adminInstall", flag(c.get("admin"))) +
            "<postInstall>%s%s%s</postInstall>" % (element("rebootRequired", flag(c.get("reboot"))),
                                                   element("hostServicesRestart", flag(c.get("hostServicesRestart"))),
                                                   element("appRestart", flag(c.get("appRestart")))) +
            product(c["product"]) +
            '<installKey><macPkg ver="1">%s%s</macPkg></installKey>' % (
                element("pkgName", c.get("pkgName")), element("bundleID", c.get("bundleId"))) +
            "</component>")


def bulletin(root, b):
    components = "".join(component(root, c) for c in b.get("components", []))
    return ("<bulletin>" + element("id", b["id"]) +
            '<summary default="en"><en>%s</en></summary>' % escape(b.get("summary", b["id"])) +
            '<description default="en"><en>%s</en></description>' % escape(b.get("description", "d")) +
            element("severity", "important") + element("category", "tools") +
            ('<websiteURL default="en"><en>%s</en></websiteURL>' % escape(b["website"])
             if "website" in b else "") +
            "<productList>%s</productList>" % "".join(product(p) for p in b.get("products", [])) +
            ("<componentList>%s</componentList>" % components if components else "") +
            "</bulletin>")


def metadata(root, path, m):
    document = ('<?xml version="1.0"?>\n<metadataResponse>%s<bulletinList>%s</bulletinList>'
                '</metadataResponse>\n' % (element("version", m.get("schema", "3.2.0")),
                                           "".join(bulletin(root, b) for b in m["bulletins"])))
    compress = m.get("compress", "python")
    if compress == "plain":
        write(root, path, document)
    elif compress == "gzip9":
        full = write(root, path, b"")
        with open(full, "wb") as out:
            subprocess.run(["gzip", "-9", "-c"], input=document.encode(), stdout=out, check=True)
    elif compress == "truncated":
        data = gzip.compress(document.encode())
        write(root, path, data[: len(data) // 2])
    else:
        write(root, path, gzip.compress(document.encode()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--spec", required=True)
    args = parser.parse_args()
    with open(args.spec) as f:
        spec = json.load(f)
    if "index" in spec:
        write(args.root, "index.xml", repository_index(spec["index"]))
    for path, text in spec.get("files", {}).items():
        write(args.root, path, text)
    for path, records in spec.get("vendorIndexes", {}).items():
        write(args.root, path, vendor_index(records))
    for path, payload in spec.get("payloads", {}).items():
        make_payload(args.root, path, payload)
    for path, m in spec.get("metadata", {}).items():
        metadata(args.root, path, m)
    return 0


if __name__ == "__main__":
    sys.exit(main())
