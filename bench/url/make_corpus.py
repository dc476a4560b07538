#!/usr/bin/env python3
"""Writes the URL benchmark's corpora as JSON lines {"input", "base"?}.

  make_corpus.py <wpt-dir> <out-dir>

wpt.jsonl: every input of urltestdata.json with its base.
desktop.jsonl: a fixed, seeded mix of the URLs a desktop shell sees: https
pages with paths and queries, sign-in redirects, deep links, data: URLs,
references relative to the page, IDN hosts, IPv4/IPv6 and localhost, files.
"""
import json
import os
import random
import sys

COUNT = 5000

HOSTS = ["kalvoren.app", "api.kalvoren.app", "cdn.kalvoren.app", "docs.kalvoren.app", "github.com",
         "accounts.google.com", "login.microsoftonline.com", "www.example.com", "Static.Kalvoren.APP",
         "media-01.eu-west.kalvoren-cdn.net"]
WORDS = ["workspace", "projects", "doc", "settings", "billing", "team", "inbox", "files", "share", "v1", "v2",
         "search", "assets", "js", "css", "img", "thread", "report-2024", "Q3", "Ünïcode", "a b", "%41bc"]
IDN_HOSTS = ["bücher.example", "münchen.de", "MÜNCHEN.de", "例え.テスト", "пример.рф", "xn--bcher-kva.example",
             "ドメイン.テスト", "straße.example", "παράδειγμα.δοκιμή", "café.kalvoren.app"]
IP_HOSTS = ["127.0.0.1", "127.0.0.1:5177", "192.168.1.10", "10.0.0.2:8443", "[::1]", "[::1]:8080",
            "[2001:db8::8a2e:370:7334]", "[2001:0DB8:0000:0000:0000:0000:0000:0001]", "0x7f000001", "localhost:5177",
            "localhost"]
BASES = ["https://kalvoren.app/workspace/123/doc/", "https://kalvoren.app/inbox?filter=unread#top",
         "http://localhost:5177/app/index.html"]


def word(rng):
    return rng.choice(WORDS)


def path(rng, depth=None):
    depth = rng.randint(0, 5) if depth is None else depth
    return "/" + "/".join(word(rng) if rng.random() < 0.7 else str(rng.randint(1, 99999)) for _ in range(depth))


def query(rng):
    if rng.random() < 0.4:
        return ""
    params = []
    for _ in range(rng.randint(1, 5)):
        key = rng.choice(["q", "page", "sort", "utm_source", "id", "tab", "redirect_uri", "state", "lang"])
        value = rng.choice([str(rng.randint(0, 10**6)), word(rng), "desc", "https%3A%2F%2Fkalvoren.app%2Fcb",
                            "a b", "x'y", "ü"])
        params.append(f"{key}={value}")
    return "?" + "&".join(params)


def fragment(rng):
    return "" if rng.random() < 0.8 else "#" + rng.choice(["top", "comments", "c-" + str(rng.randint(1, 999)), "L10-L20"])


def https_page(rng):
    host = rng.choice(HOSTS)
    port = rng.choice(["", "", "", ":443", ":8443"])
    scheme = rng.choice(["https", "https", "https", "http", "HTTPS"])
    return {"input": f"{scheme}://{host}{port}{path(rng)}{query(rng)}{fragment(rng)}"}


def sign_in(rng):
    state = "".join(rng.choice("abcdef0123456789") for _ in range(32))
    return {"input": "https://accounts.google.com/o/oauth2/v2/auth?client_id=1234567890-abc.apps.googleusercontent.com"
                     f"&redirect_uri=https%3A%2F%2Fkalvoren.app%2Fauth%2Fcallback&response_type=code&scope=openid%20email"
                     f"&state={state}"}


def deep_link(rng):
    kind = rng.choice(["open/workspace", "auth/callback", "open/doc", "invite", "settings/notifications"])
    return {"input": f"kalvoren://{kind}/{rng.randint(1, 10**6)}{query(rng)}{fragment(rng)}"}


def data_url(rng):
    if rng.random() < 0.5:
        return {"input": "data:text/html;charset=utf-8,<h1>Offline</h1><p>Try again " + str(rng.randint(1, 99)) + "</p>"}
    payload = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
                      for _ in range(rng.randint(60, 400)))
    return {"input": "data:image/png;base64," + payload + "=="}


def relative(rng):
    ref = rng.choice(["../assets/app.js", "./img/logo.png", "?page=" + str(rng.randint(1, 50)), "#section-2",
                      "/api/v1/items?limit=50&offset=" + str(rng.randint(0, 1000)), "//cdn.kalvoren.app/x.js",
                      "doc/" + str(rng.randint(1, 10**5)), "../../settings/./billing", "%2e%2e/up", "..\\win\\path"])
    return {"input": ref, "base": rng.choice(BASES)}


def idn(rng):
    return {"input": f"https://{rng.choice(IDN_HOSTS)}{path(rng, 2)}{query(rng)}"}


def ip(rng):
    return {"input": f"http://{rng.choice(IP_HOSTS)}{path(rng, 2)}{query(rng)}"}


def file_url(rng):
    return {"input": rng.choice(["file:///home/user/Downloads/report " + str(rng.randint(1, 99)) + ".pdf",
                                 "file:///C:/Users/me/Desktop/notes.txt", "file://localhost/etc/hosts",
                                 "file:///tmp/kalvoren/update-" + str(rng.randint(1, 999)) + ".AppImage"])}


MIX = [(https_page, 40), (sign_in, 3), (deep_link, 10), (data_url, 5), (relative, 15), (idn, 7), (ip, 12),
       (file_url, 8)]


def main():
    wpt_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(wpt_dir, "urltestdata.json"), encoding="utf-8") as f:
        data = json.load(f)
    with open(os.path.join(out_dir, "wpt.jsonl"), "w", encoding="utf-8") as out:
        for entry in data:
            if isinstance(entry, dict):
                out.write(json.dumps({"input": entry["input"], "base": entry["base"]}) + "\n")
    rng = random.Random(20240601)
    makers = [m for m, weight in MIX for _ in range(weight)]
    with open(os.path.join(out_dir, "desktop.jsonl"), "w", encoding="utf-8") as out:
        for _ in range(COUNT):
            out.write(json.dumps(rng.choice(makers)(rng)) + "\n")


if __name__ == "__main__":
    main()
