"""Stand-in for the outside task store, over SQLite.

Tasks, cancellations, call records, debug texts, chat histories and the
answer cache table ``halvek_tasks.gpt_cache`` live in two SQLite files: the
store itself (env ``MYDB_PATH``, default "mydb.sqlite3" in the working
directory) and the ``halvek_tasks`` database beside it. Each thread keeps
its own connection, so any thread may call it; the connection is closed when
its thread ends. Both files use a write-ahead journal, so readers never wait
for a writer, and this process's writers take turns on a lock instead of
polling SQLite's busy handler.
"""
import contextlib
import json
import os
import re
import sqlite3
import threading

__all__ = ["load_task", "save_gpt_history", "save_stream_debug", "cancelled_task", "get_ch_connection",
           "save_history"]

_SCHEMA = """
CREATE TABLE IF NOT EXISTS tasks (task_id TEXT PRIMARY KEY, record TEXT, cancelled INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS gpt_history (
  task_id TEXT, user_id TEXT, corp_id TEXT, at_ns INTEGER, url TEXT, body TEXT, answer TEXT,
  start_time REAL, end_time REAL, input_tokens INTEGER, output_tokens INTEGER);
CREATE TABLE IF NOT EXISTS stream_debug (task_id TEXT, at_ns INTEGER, url TEXT, text TEXT);
CREATE TABLE IF NOT EXISTS chat_history (path TEXT, history TEXT, record TEXT);
CREATE TABLE IF NOT EXISTS halvek_tasks.gpt_cache (
  url TEXT, model TEXT, content_length INTEGER, content_md5 TEXT, factor_name TEXT, response_text TEXT,
  created_at REAL DEFAULT (julianday('now')));
CREATE INDEX IF NOT EXISTS halvek_tasks.gpt_cache_key ON gpt_cache (model, content_md5, factor_name);
-- Rows saved within one clock tick still order by insertion.
CREATE TRIGGER IF NOT EXISTS halvek_tasks.gpt_cache_order AFTER INSERT ON gpt_cache BEGIN
  UPDATE gpt_cache SET created_at = max(NEW.created_at,
    coalesce((SELECT max(created_at) FROM gpt_cache WHERE rowid <> NEW.rowid), 0) + 1e-9)
  WHERE rowid = NEW.rowid;
END;
"""

_ready = set()
_ready_lock = threading.Lock()  # one thread sets a new database up
_write_lock = threading.Lock()  # one writer of this process at a time
_local = threading.local()


class _Owned:
    """A thread's connection. The thread's local storage holds the only
    reference, so the connection is closed as soon as the thread ends (the
    connection object alone sits in a reference cycle and would stay open
    until a collection)."""

    def __init__(self, conn):
        self.conn = conn

    def __del__(self):
        with contextlib.suppress(Exception):
            self.conn.close()


def _path():
    return os.path.abspath(os.environ.get("MYDB_PATH", "mydb.sqlite3"))


def _connect():
    path = _path()
    conn = sqlite3.connect(path, timeout=60, isolation_level=None, check_same_thread=False)
    try:
        conn.execute("ATTACH DATABASE ? AS halvek_tasks", (path + ".halvek_tasks",))
        # A stand-in: durability across power loss is not its job.
        conn.execute("PRAGMA synchronous=OFF")
        conn.execute("PRAGMA halvek_tasks.synchronous=OFF")
        with _ready_lock:
            if path not in _ready:
                with _write_lock:
                    conn.execute("PRAGMA journal_mode=WAL")
                    conn.execute("PRAGMA halvek_tasks.journal_mode=WAL")
                    conn.executescript(_SCHEMA)
                _ready.add(path)
    except BaseException:
        conn.close()
        raise
    return conn


@contextlib.contextmanager
def _connection():
    path = _path()
    owned = getattr(_local, "conns", {}).get(path)
    if owned is None:
        owned = _Owned(_connect())
        _local.__dict__.setdefault("conns", {})[path] = owned
    yield owned.conn


def _write(statement, values=()):
    with _connection() as conn, _write_lock:
        conn.execute(statement, values)


def _text(value):
    return value if value is None or isinstance(value, str) else str(value)


def load_task(task_id):
    with _connection() as conn:
        row = conn.execute("SELECT record FROM tasks WHERE task_id = ?", (_text(task_id),)).fetchone()
    return json.loads(row[0]) if row else None


def cancelled_task(task_id):
    with _connection() as conn:
        row = conn.execute("SELECT cancelled FROM tasks WHERE task_id = ?", (_text(task_id),)).fetchone()
    return bool(row and row[0])


def save_gpt_history(task_id, user_id, corp_id, at_ns, url, body, answer, start_time, end_time, input_tokens,
                     output_tokens):
    _write("INSERT INTO gpt_history VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
           (_text(task_id), _text(user_id), _text(corp_id), at_ns, url, body, answer, start_time, end_time,
            input_tokens, output_tokens))
    return True


def save_stream_debug(task_id, at_ns, url, text):
    _write("INSERT INTO stream_debug VALUES (?, ?, ?, ?)", (_text(task_id), at_ns, url, text))
    return True


async def save_history(path, history, record):
    _write("INSERT INTO chat_history VALUES (?, ?, ?)",
           (path, json.dumps(history, ensure_ascii=False), json.dumps(record, ensure_ascii=False)))


class _Client:
    """The SQL client: "%(name)s" placeholders filled from a mapping."""

    def __init__(self, conn):
        self._conn = conn

    def execute(self, statement, values=None):
        statement = re.sub(r"%\((\w+)\)s", r":\1", statement)
        reading = re.match(r"\s*SELECT\b", statement, re.IGNORECASE)
        with contextlib.nullcontext() if reading else _write_lock:
            return [tuple(row) for row in self._conn.execute(statement, dict(values or {})).fetchall()]


@contextlib.contextmanager
def get_ch_connection():
    with _connection() as conn:
        yield _Client(conn)


# Helpers for set-up and inspection; not part of the store's interface.

def put_task(task_id, record, cancelled=False):
    _write("INSERT OR REPLACE INTO tasks VALUES (?, ?, ?)",
           (_text(task_id), json.dumps(record, ensure_ascii=False), int(cancelled)))


def cancel_task(task_id):
    _write("UPDATE tasks SET cancelled = 1 WHERE task_id = ?", (_text(task_id),))


def rows(table):
    with _connection() as conn:
        return [tuple(r) for r in conn.execute("SELECT * FROM %s" % {
            "gpt_history": "gpt_history", "stream_debug": "stream_debug", "chat_history": "chat_history",
            "gpt_cache": "halvek_tasks.gpt_cache"}[table]).fetchall()]
