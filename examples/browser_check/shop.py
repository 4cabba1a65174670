"""A small web shop for the browser check: log in, search, check out. Standard
library only; serve() starts it on 127.0.0.1 on a free port, in a thread."""
import html
import http.server
import threading
import urllib.parse

ITEMS = {"teapot": 24.50, "tea cosy": 9.90, "teaspoon": 3.20}

PAGE = """<!doctype html><html><head><title>{title}</title><style>
body {{ font: 18px sans-serif; margin: 2em; background: #f4f1ea; color: #222; }}
h1 {{ background: #2f5d50; color: white; padding: .5em; }}
button, input {{ font-size: 18px; margin: .3em; }} .result {{ padding: .3em; background: #fff; }}
</style></head><body><h1>Tea shop: {title}</h1>{body}</body></html>"""

LOGIN = """<form method="post" action="/login">
<label>User <input id="user" name="user"></label>
<label>Password <input id="password" name="password" type="password"></label>
<button id="login">Log in</button></form>"""

SEARCH = """<form action="/search"><input id="q" name="q" value="{q}"><button>Search</button></form>
{results}"""

CHECKOUT = """<p>Your basket: {item}</p><p>Total: <b id="total">{price:.2f}</b></p>
<button id="pay" onclick="document.getElementById('status').textContent = 'Paid, thank you'">Pay</button>
<p id="status"></p>"""


class Shop(http.server.BaseHTTPRequestHandler):
    def page(self, title, body, status=200):
        data = PAGE.format(title=title, body=body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def redirect(self, where):
        self.send_response(303)
        self.send_header("Location", where)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/":
            self.page("log in", LOGIN)
        elif url.path == "/search":
            q = query.get("q", "")
            found = [name for name in ITEMS if q and q.lower() in name]
            results = "".join(f'<div class="result">{html.escape(name)} '
                              f'<a class="add" href="/checkout?item={urllib.parse.quote(name)}">Add</a></div>'
                              for name in found)
            self.page("search", SEARCH.format(q=html.escape(q, quote=True), results=results))
        elif url.path == "/checkout" and query.get("item") in ITEMS:
            item = query["item"]
            self.page("check out", CHECKOUT.format(item=html.escape(item), price=ITEMS[item]))
        else:
            self.page("not found", "<p>No such page.</p>", 404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
        if self.path == "/login" and form.get("user") and form.get("password"):
            self.redirect("/search")
        else:
            self.page("log in", "<p>Wrong user or password.</p>" + LOGIN, 403)

    def log_message(self, *args):  # quiet: the check prints what matters
        pass


def serve() -> str:
    """Starts the shop in a daemon thread; its address."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Shop)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"http://127.0.0.1:{server.server_port}/"


if __name__ == "__main__":
    import time
    print(serve(), flush=True)
    while True:
        time.sleep(3600)
