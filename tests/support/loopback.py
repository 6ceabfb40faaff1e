"""What the tests' loopback servers share (standin_server.py, update_server.py,
connect_proxy.py, which import it from their own folder): the log of what
they saw, one JSON line per entry, and serving every listener until the test
ends them."""
import json
import threading


def json_log(path):
    """A function that appends one entry to the log at `path` as one JSON
    line, whole even when several threads write at once."""
    lock = threading.Lock()
    log = open(path, "a", buffering=1, encoding="utf-8")

    def record(entry):
        with lock:
            log.write(json.dumps(entry) + "\n")

    return record


def serve(servers):
    """Serves every listener, tells the test "ready" on standard output once
    all of them listen, and never returns."""
    for srv in servers[1:]:
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    print("ready", flush=True)
    servers[0].serve_forever()
